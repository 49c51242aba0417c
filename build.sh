#!/usr/bin/env bash
# Builds brovel.dll and kestum.dll for 32-bit and for 64-bit Windows, in
# Release, into build/win32 and build/win64; packs each architecture's kit,
# the zip that a host project takes (DLLs, headers, import libraries, CMake
# packages, examples); runs the demo host of each under Wine, which checks
# its results; and says where the DLLs and the kits are.
set -eu
cd "$(dirname "$0")"
scripts/build-both.sh
prefix=$(scripts/setup.sh --prefix)
export WINEPREFIX=$prefix WINEDEBUG=-all
status=0
for arch in win32 win64; do
  cmake --build --preset $arch --target package >/dev/null
  echo
  echo "== $arch"
  wine build/$arch/bin/demo.exe || status=1
done
echo
for arch in win32 win64; do
  echo "$arch DLLs: $PWD/build/$arch/bin/brovel.dll, $PWD/build/$arch/bin/kestum.dll"
  echo "$arch kit:  $(ls "$PWD"/build/$arch/brovel-kestum-*-$arch.zip)"
done
exit $status
