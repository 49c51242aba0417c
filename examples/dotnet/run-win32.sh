#!/bin/sh
# Installs the packages of package-lock.json (the .NET Core SDK, with its
# C# compiler and the 64-bit runtime, and the 32-bit runtime), then
# compiles Program.cs and runs it under Wine with the 32-bit dotnet.exe on
# the DLLs of the win32 kit: sh run-win32.sh, in the kit's examples/dotnet.
# build-and-run.sh does the work, in app/ here.  run-win64.sh does the same in
# the win64 kit.
set -eu
npm ci --force --ignore-scripts --omit=optional --no-bin-links --prefer-offline
bash build-and-run.sh x86 . ../../bin
