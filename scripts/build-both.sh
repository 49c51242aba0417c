#!/usr/bin/env bash
# What build.sh and test.sh share: installs what is missing, then
# configures and builds both architectures, in Release, into build/win32
# and build/win64.
set -eu
cd "$(dirname "$0")/.."
scripts/setup.sh
for arch in win32 win64; do
  cmake --preset $arch >/dev/null
  cmake --build --preset $arch --parallel
done
