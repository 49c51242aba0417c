#!/usr/bin/env bash
# Builds everything and runs the whole test suite under Wine through ctest.
set -eu
cd "$(dirname "$0")"
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --parallel
ctest --preset release --parallel "$(nproc)"
