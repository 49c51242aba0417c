#!/bin/sh
# Builds each example host against the unpacked win32 kit and runs it under
# Wine: sh examples/build-win32.sh, from the kit's top folder.  Each program
# goes to bin/, beside the DLLs it loads; the CMake project copies them
# beside its own program.  build-win64.sh does the same in the win64 kit,
# and docs/hosts.md explains each part.
set -eu

# The programs link against the kit's DLLs, which must be the win32 ones.
i686-w64-mingw32-objdump -f bin/kestum.dll 2>/dev/null | grep -q 'file format pei-i386' ||
  { echo "bin/kestum.dll is not a 32-bit DLL: in the win64 kit, run examples/build-win64.sh" >&2; exit 1; }

echo "== minimal_c"
# docs:minimal_c
i686-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -I include examples/minimal_c/main.c \
  -L lib -lbrovel -lkestum -o bin/minimal_c.exe
wine bin/minimal_c.exe
# docs:end

echo "== load_time_c"
# docs:load_time_c
i686-w64-mingw32-gcc -std=c99 -O2 -Wall -Wextra -I include examples/load_time_c/main.c \
  -L lib -lbrovel -lkestum -o bin/load_time_c.exe
wine bin/load_time_c.exe
# docs:end

echo "== run_time_cpp"
# docs:run_time_cpp
i686-w64-mingw32-g++ -std=c++17 -O2 -Wall -Wextra examples/run_time_cpp/main.cpp \
  -static -o bin/run_time_cpp.exe
wine bin/run_time_cpp.exe
# docs:end

echo "== fortran"
# docs:fortran
i686-w64-mingw32-gfortran -std=f2018 -O2 -Wall -Wextra examples/fortran/main.f90 \
  -L lib -lbrovel -lkestum -static -o bin/fortran.exe
wine bin/fortran.exe
# docs:end

echo "== msvc_no_crt"
# docs:msvc_no_crt
llvm-dlltool -m i386 -k -d examples/msvc_no_crt/kernel32.def -l kernel32.lib
clang --target=i686-pc-windows-msvc -O2 -Wall -Wextra -ffreestanding -fno-builtin -I include \
  -c examples/msvc_no_crt/main.c -o msvc_no_crt.obj
lld-link -nodefaultlib -entry:start -subsystem:console -out:bin/msvc_no_crt.exe \
  msvc_no_crt.obj lib/brovel.lib lib/kestum.lib kernel32.lib
wine bin/msvc_no_crt.exe
# docs:end

echo "== cmake_package"
# docs:cmake_package
cmake -S examples/cmake_package -B cmake_package -DCMAKE_PREFIX_PATH="$PWD" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/examples/cmake_package/i686-w64-mingw32.cmake"
cmake --build cmake_package
wine cmake_package/host.exe
# docs:end
