#!/usr/bin/env bash
# Builds brovel.dll and kestum.dll for 32-bit and for 64-bit Windows, in
# Release, into build/win32/bin and build/win64/bin, and runs the demo host
# of each under Wine.
set -eu
cd "$(dirname "$0")"
scripts/build-both.sh
for arch in win32 win64; do
  echo
  echo "== $arch"
  WINEPREFIX=$(scripts/setup.sh --prefix) WINEDEBUG=-all wine build/$arch/bin/demo.exe
done
