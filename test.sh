#!/usr/bin/env bash
# Builds everything for both architectures and runs each one's whole test
# suite under Wine through ctest; fails if either fails.
set -eu
cd "$(dirname "$0")"
scripts/build-both.sh
status=0
ctest --preset win32 --parallel "$(nproc)" || status=1
ctest --preset win64 --parallel "$(nproc)" || status=1
exit $status
