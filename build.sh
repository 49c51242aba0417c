#!/usr/bin/env bash
# Builds brovel.dll and kestum.dll in Release into build/bin and runs the
# demo host under Wine.
set -eu
cd "$(dirname "$0")"
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --parallel
echo
WINEDEBUG=-all wine build/bin/demo.exe
