#!/usr/bin/env bash
# Builds every example in examples/ against a fresh install of this build,
# runs each under Wine and checks that it reports every result as expected.
# Also compiles the public headers in each language mode they support.
# Each host but the CMake one gets the installed DLLs copied beside it; the
# CMake project copies them itself.
# Usage: examples.sh x86|x64 <build dir> <source dir>
set -eu
arch=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
case $arch in
  x86) triplet=i686-w64-mingw32 msvc=i686-pc-windows-msvc machine=i386 other=x86_64-w64-mingw32 ;;
  x64) triplet=x86_64-w64-mingw32 msvc=x86_64-pc-windows-msvc machine=i386:x86-64 other=i686-w64-mingw32 ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
inc=$prefix/include
lib=$prefix/lib

# run <dir> <program>: runs the program, with the DLLs beside it.
run() {
  local out status=0
  out=$(cd "$1" && WINEDEBUG=-all wine "$2" 2>&1) || status=$?
  printf '%s\n' "$out"
  [ $status = 0 ] && grep -q '^all results as expected' <<<"$out"
}

echo "== headers"
printf '#include "brovel.h"\n#include "kestum.h"\n' >"$work/headers.c"
cp "$work/headers.c" "$work/headers.cpp"
for std in c99 c11 c17; do
  $triplet-gcc-posix -std=$std -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$inc" "$work/headers.c"
  clang --target=$msvc -std=$std -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$work/headers.c"
  echo "$std: MinGW GCC and clang (MSVC) ok"
done
for std in c++11 c++14 c++17 c++20; do
  $triplet-g++-posix -std=$std -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$inc" "$work/headers.cpp"
  clang --target=$msvc -std=$std -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$work/headers.cpp"
  echo "$std: MinGW G++ and clang (MSVC) ok"
done

echo "== C host, linked at load time through the MinGW import libraries"
mkdir "$work/c"
$triplet-gcc-posix -std=c99 -O2 -Wall -Wextra -Werror -I"$inc" "$source/examples/load_time_c/main.c" \
  -L"$lib" -lbrovel -lkestum -static -o "$work/c/host.exe"
cp "$prefix"/bin/*.dll "$work/c"/
run "$work/c" host.exe

echo "== C++ host, bound at run time by name and by ordinal"
mkdir "$work/cpp"
$triplet-g++-posix -std=c++17 -O2 -Wall -Wextra -Werror "$source/examples/run_time_cpp/main.cpp" \
  -static -o "$work/cpp/host.exe"
cp "$prefix"/bin/*.dll "$work/cpp"/
run "$work/cpp" host.exe

echo "== Fortran host, linked at load time through the MinGW import libraries"
mkdir "$work/fortran"
$triplet-gfortran -std=f2018 -O2 -Wall -Wextra -Werror "$source/examples/fortran/main.f90" \
  -L"$lib" -lbrovel -lkestum -static -o "$work/fortran/host.exe"
cp "$prefix"/bin/*.dll "$work/fortran"/
run "$work/fortran" host.exe

echo "== MSVC-ABI host with no C runtime: clang and lld-link against the .lib files"
mkdir "$work/msvc"
# kernel32.def names the routines as 32-bit stdcall symbols; x64 has no
# decoration.
def=$source/examples/msvc_no_crt/kernel32.def
if [ $arch = x64 ]; then
  sed 's/@[0-9]*$//' "$def" >"$work/msvc/kernel32.def"
  def=$work/msvc/kernel32.def
fi
llvm-dlltool -m $machine -k -d "$def" -l "$work/msvc/kernel32.lib"
clang --target=$msvc -O2 -Wall -Wextra -Werror -ffreestanding -fno-builtin -I"$inc" \
  -c "$source/examples/msvc_no_crt/main.c" -o "$work/msvc/main.obj"
lld-link -nologo -nodefaultlib -entry:start -subsystem:console -out:"$work/msvc/host.exe" \
  "$work/msvc/main.obj" "$lib/brovel.lib" "$lib/kestum.lib" "$work/msvc/kernel32.lib"
cp "$prefix"/bin/*.dll "$work/msvc"/
run "$work/msvc" host.exe

echo "== CMake project using find_package against the installed tree"
cmake -S "$source/examples/cmake_package" -B "$work/pkg" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$triplet.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$work/pkg" >/dev/null
run "$work/pkg" host.exe

echo "== the same project for the other architecture finds no package"
if cmake -S "$source/examples/cmake_package" -B "$work/wrong" -DCMAKE_TOOLCHAIN_FILE="$source/cmake/$other.cmake" \
     -DCMAKE_PREFIX_PATH="$prefix" >"$work/wrong.log" 2>&1; then
  echo "the $arch packages were accepted by a build for $other"
  exit 1
fi
# CMake names the architecture of the package it turned down.
grep -E 'brovel-config.cmake, version: 1.0.0 \((32|64)bit\)' "$work/wrong.log"
