#!/usr/bin/env bash
# The commands that docs/building.md and docs/testing.md give for running
# the build's programs by hand under Wine, from the source folder, on the
# win64 build.  docs_test.py runs this file there and checks that each
# GoogleTest filter selects at least one test, and that the demo and the
# fuzzer report no mismatch.
set -eu
# docs:demo
WINEPREFIX=$(scripts/setup.sh --prefix) WINEDEBUG=-all wine build/win64/bin/demo.exe
# docs:end
# docs:one_program
export WINEPREFIX=$(scripts/setup.sh --prefix) WINEDEBUG=-all
wine build/win64/bin/kestum_test.exe --gtest_filter='Folds/Kestum.EdgeCases/*'
wine build/win64/bin/kestum_test.exe --gtest_filter='Folds/Kestum.*/Sse2Only'
wine build/win64/bin/brovel_test.exe --gtest_filter='Brovel.EveryRoundingModeAndPrecision'
wine build/win64/bin/findmax_fuzz.exe --seed 0x659EFB7534B58018 --only 1234
# docs:end
