# add_freestanding_dll(<name> SOURCES <file>... DEF <file> IMAGE_BASE <hex>
#                      DESCRIPTION <text> [OUTPUT_NAME <file name>]
#                      [TEST_ONLY <directory>])
#
# A DLL in freestanding C++ with no C runtime and no imports: the sources
# bring their own DllMain, which is the loader's entry point.  The export
# table comes from the .def file alone, which also yields both import
# libraries: lib<name>.dll.a for MinGW (from the link) and <name>.lib for
# MSVC (from llvm-dlltool).  A version resource carries the project's
# version, and the install has a CMake package <name>::<name>.  OUTPUT_NAME
# names the file when it is not <name>.  A TEST_ONLY DLL goes to that
# directory under bin (its import library under lib), and is neither
# installed nor packaged.
#
# WIN_ARCH (x86 or x64, from the top-level CMakeLists.txt) picks what
# differs between the two architectures; each difference has its reason
# below.
find_program(LLVM_DLLTOOL llvm-dlltool REQUIRED)
if(WIN_ARCH STREQUAL x86)
  set(DLLTOOL_MACHINE i386)
else()
  set(DLLTOOL_MACHINE i386:x86-64)
endif()
include(CMakePackageConfigHelpers)

function(add_freestanding_dll name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "DEF;IMAGE_BASE;DESCRIPTION;OUTPUT_NAME;TEST_ONLY" "SOURCES")
  if(NOT arg_OUTPUT_NAME)
    set(arg_OUTPUT_NAME ${name})
  endif()
  set(DLL_NAME ${arg_OUTPUT_NAME})
  set(DLL_DESCRIPTION ${arg_DESCRIPTION})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${name}_version.rc @ONLY)

  add_library(${name} SHARED ${arg_SOURCES} ${arg_DEF} ${CMAKE_CURRENT_BINARY_DIR}/${name}_version.rc)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${arg_OUTPUT_NAME})
  target_compile_features(${name} PRIVATE cxx_std_20)
  target_compile_options(${name} PRIVATE
    -Wall -Wextra -Werror
    # The shipped code is what the tests and the benchmark measured, whatever
    # the build type.
    -O2
    # Nothing from a hosted runtime: no exceptions or RTTI, no stack
    # protector calls, no compiler ident string.
    -ffreestanding -fno-exceptions -fno-rtti
    -fno-stack-protector -fomit-frame-pointer -fno-ident)
  target_link_options(${name} PRIVATE
    # No C runtime and no libgcc: a call the compiler slipped in (memcpy,
    # __chkstk_ms, a 64-bit division) fails the link instead of importing.
    -nostdlib
    -s
    LINKER:--disable-auto-image-base
    LINKER:--image-base=${arg_IMAGE_BASE}
    LINKER:--dynamicbase
    LINKER:--nxcompat
    LINKER:--no-insert-timestamp)
  if(WIN_ARCH STREQUAL x86)
    target_compile_options(${name} PRIVATE
      # 32-bit Windows unwinds through the handlers that each frame links
      # on the stack, not through tables: .eh_frame would be dead weight.
      -fno-asynchronous-unwind-tables -fno-unwind-tables
      # i686 MinGW GCC assumes a 16-byte-aligned stack on entry, but a
      # caller built by another compiler guarantees 4 bytes; code that
      # relied on more (an aligned SSE spill) would fault.  This makes GCC
      # realign the frame itself wherever it needs more.
      -mincoming-stack-boundary=2)
    target_link_options(${name} PRIVATE
      # The stdcall symbol of DllMain(void *, unsigned long, void *).
      LINKER:--entry=_DllMain@12
      # There are no exception handlers.
      LINKER:--no-seh)
  else()
    # x64 Windows unwinds through every frame by the tables in .pdata and
    # .xdata, which GCC emits from its default unwind tables: without them
    # a fault inside a routine that saves registers or moves RSP could not
    # be unwound to the host's handler.  They are SEH tables; GCC emits no
    # .eh_frame for this target.  The x64 convention guarantees a 16-byte
    # stack at every call, and GCC rejects -mincoming-stack-boundary=2
    # here.
    target_link_options(${name} PRIVATE
      # x64 has no name decoration.  Given _DllMain@12, ld only warns and
      # sets the entry point to 0.
      LINKER:--entry=DllMain
      # ASLR with the whole 64-bit address space: the preferred bases are
      # above 4 GB.
      LINKER:--high-entropy-va)
  endif()
  target_include_directories(${name} INTERFACE
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>)
  if(arg_TEST_ONLY)
    set_target_properties(${name} PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${arg_TEST_ONLY}
      ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${arg_TEST_ONLY})
    return()
  endif()

  set(msvc_lib ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${name}.lib)
  add_custom_command(OUTPUT ${msvc_lib}
    COMMAND ${LLVM_DLLTOOL} -m ${DLLTOOL_MACHINE} -d ${CMAKE_CURRENT_SOURCE_DIR}/${arg_DEF} -D ${name}.dll -l ${msvc_lib}
    DEPENDS ${arg_DEF}
    COMMENT "Import library ${name}.lib for MSVC")
  add_custom_target(${name}_msvc_lib ALL DEPENDS ${msvc_lib})

  install(TARGETS ${name} RUNTIME DESTINATION bin ARCHIVE DESTINATION lib)
  install(FILES ${msvc_lib} DESTINATION lib)
  install(FILES ${name}.h DESTINATION include)

  set(pkg ${CMAKE_CURRENT_BINARY_DIR}/${name})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package-config.cmake.in ${pkg}-config.cmake @ONLY)
  write_basic_package_version_file(${pkg}-config-version.cmake COMPATIBILITY SameMajorVersion)
  install(FILES ${pkg}-config.cmake ${pkg}-config-version.cmake DESTINATION lib/cmake/${name})
endfunction()
