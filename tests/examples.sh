#!/usr/bin/env bash
# Builds and runs the example hosts as a user of the kit does: in a fresh
# install of this build, laid out as the unpacked kit, the kit's own
# examples/build-win32.sh or build-win64.sh, as written, builds each host
# and runs it under Wine.  Every host must report all its results as
# expected, the README's minimal example must print what its source says,
# and no build may warn.  Also compiles the public headers in each language
# mode they support, and checks what hosts.md says of CMake: a project for
# the other architecture finds no package in the kit, and what a toolchain
# file with CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY finds.  The other kit's
# script, run in this kit, must stop with its reason.
# Usage: examples.sh x86|x64 <build dir>
set -eu
arch=$1
build=$(cd "$2" && pwd)
case $arch in
  x86) kit=win32 other_kit=win64 triplet=i686-w64-mingw32 msvc=i686-pc-windows-msvc other=x86_64-w64-mingw32 ;;
  x64) kit=win64 other_kit=win32 triplet=x86_64-w64-mingw32 msvc=x86_64-pc-windows-msvc other=i686-w64-mingw32 ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/brovel-kestum-$kit
cmake --install "$build" --prefix "$prefix" >/dev/null
inc=$prefix/include

echo "== headers"
printf '#include "brovel.h"\n#include "kestum.h"\n' >"$work/headers.c"
cp "$work/headers.c" "$work/headers.cpp"
for std in c99 c11 c17; do
  $triplet-gcc -std=$std -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$inc" "$work/headers.c"
  clang --target=$msvc -std=$std -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$work/headers.c"
  echo "$std: MinGW GCC and clang (MSVC) ok"
done
for std in c++11 c++14 c++17 c++20; do
  $triplet-g++ -std=$std -Wall -Wextra -Werror -pedantic -fsyntax-only -I"$inc" "$work/headers.cpp"
  clang --target=$msvc -std=$std -Wall -Wextra -Werror -fsyntax-only -I"$inc" "$work/headers.cpp"
  echo "$std: MinGW G++ and clang (MSVC) ok"
done

script=examples/build-$kit.sh
echo "== $script, in the kit"
# -x puts each command before its output, so that each program's output
# can be told apart.
status=0
(cd "$prefix" && sh -x "$script") >"$work/log" 2>&1 || status=$?
cat "$work/log"
failures=0
fail() {
  echo "WRONG: $*"
  failures=$((failures + 1))
}
[ $status = 0 ] || fail "$script exited with status $status"
if grep -i 'warning' "$work/log" >/dev/null; then fail "a build warned"; fi

# output <program>: what the program printed, from its command to the
# next, without the carriage returns of Windows' text mode.
output() {
  awk -v cmd="+ wine $1" '{ sub(/\r$/, "") } $0 == cmd { on = 1; next } /^\+ / { on = 0 } on' "$work/log"
}
minimal=$(sed -n 's|.*/\* prints \(.*\) \*/.*|\1|p' "$prefix/examples/minimal_c/main.c")
for program in $(sed -n 's/^wine \([^ ]*\).*/\1/p' "$prefix/$script"); do
  if [ "$program" = bin/minimal_c.exe ]; then
    [ "$(output "$program")" = "$minimal" ] || fail "$program did not print \"$minimal\""
  else
    output "$program" | grep -qx 'all results as expected' || fail "$program did not report all its results as expected"
  fi
done
[ -n "$minimal" ] || fail "examples/minimal_c/main.c does not say what it prints"

echo "== the other kit's script, in this kit, stops with its reason"
status=0
(cd "$prefix" && sh "examples/build-$other_kit.sh") >"$work/wrong-kit.log" 2>&1 || status=$?
cat "$work/wrong-kit.log"
[ $status != 0 ] && grep -q "^bin/kestum.dll is not a .*-bit DLL: in the $kit kit, run examples/build-$kit.sh$" "$work/wrong-kit.log" ||
  fail "examples/build-$other_kit.sh in the $kit kit did not stop with its reason"

echo "== the CMake project for the other architecture finds no package"
if cmake -S "$prefix/examples/cmake_package" -B "$work/wrong" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_TOOLCHAIN_FILE="$prefix/examples/cmake_package/$other.cmake" >"$work/wrong.log" 2>&1; then
  fail "the $kit packages were accepted by a build for $other"
fi
# CMake names the architecture of the package it turned down.
grep -E 'brovel-config.cmake, version: 1.0.0 \((32|64)bit\)' "$work/wrong.log" || fail "CMake named no package it turned down"

echo "== a toolchain file with CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY"
# find_package then looks below the MinGW-w64 root alone and misses the
# kit in CMAKE_PREFIX_PATH; each package's folder, given, is found.
only=$work/package-only.cmake
{ cat "$prefix/examples/cmake_package/$triplet.cmake"
  echo "set(CMAKE_FIND_ROOT_PATH /usr/$triplet)"
  echo "set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)"; } >"$only"
if cmake -S "$prefix/examples/cmake_package" -B "$work/only" -DCMAKE_PREFIX_PATH="$prefix" \
     -DCMAKE_TOOLCHAIN_FILE="$only" >"$work/only.log" 2>&1; then
  fail "find_package found the kit below the MinGW-w64 root"
fi
grep 'Could not find a package configuration file provided by "brovel"' "$work/only.log" || fail "CMake failed otherwise"
cmake -S "$prefix/examples/cmake_package" -B "$work/only-dirs" -DCMAKE_TOOLCHAIN_FILE="$only" \
  -Dbrovel_DIR="$prefix/lib/cmake/brovel" -Dkestum_DIR="$prefix/lib/cmake/kestum" >/dev/null ||
  fail "the packages' folders, given, were not found"

[ $failures = 0 ] && echo "examples: all results as expected"
exit $((failures != 0))
