# What both toolchain files share: Debian's MinGW-w64 for MINGW_TRIPLET,
# its -posix variants (GoogleTest needs threads), and Wine to run what it
# builds.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MINGW_TRIPLET}-g++-posix)
set(CMAKE_ASM_COMPILER ${MINGW_TRIPLET}-gcc-posix)
set(CMAKE_RC_COMPILER ${MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The project's own 64-bit Wine prefix, which scripts/setup.sh makes and
# which runs 32- and 64-bit programs alike.  A prefix made for 32 bits, as
# ~/.wine may be, cannot start a 64-bit program ("Bad EXE format").
set(WINE_PREFIX "$ENV{HOME}/.local/share/brovel-kestum/wine" CACHE PATH "The Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all wine)
