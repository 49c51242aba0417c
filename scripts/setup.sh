#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and only what is
# missing: a second run installs nothing.  With --prefix, prints the
# project's Wine prefix and does nothing else.
set -eu

# The project's own Wine prefix, 64-bit so that it runs 32- and 64-bit
# programs alike; cmake/mingw-w64.cmake names the same one.  A prefix made
# for 32 bits, as ~/.wine may be, cannot start a 64-bit program.
prefix=$HOME/.local/share/brovel-kestum/wine
if [ "${1:-}" = --prefix ]; then
  echo "$prefix"
  exit 0
fi

# package: why it is needed
declare -A why=(
  [cmake]="the build"
  [make]="the build"
  [g++-mingw-w64-i686]="the cross compiler for 32-bit Windows (its -posix variant builds the tests)"
  [g++-mingw-w64-x86-64]="the cross compiler for 64-bit Windows (its -posix variant builds the tests)"
  [gfortran-mingw-w64-i686]="builds the Fortran example host for 32-bit Windows"
  [gfortran-mingw-w64-x86-64]="builds the Fortran example host for 64-bit Windows"
  [wine]="runs the Windows programs: the demo and the tests"
  [wine32:i386]="Wine's 32-bit half, which 32-bit Windows programs need"
  [wine64]="Wine's 64-bit half, which 64-bit Windows programs need"
  [googletest]="GoogleTest's source, built for Windows inside the build"
  [python3]="computes test expectations by exact arithmetic"
  [python3-pefile]="an independent PE reader for the structure tests"
  [python3-matplotlib]="draws the benchmark's figures (bench/plot.py) and its test"
  [clang]="builds the example host for the MSVC ABI"
  [lld]="links the MSVC-ABI example (lld-link)"
  [llvm]="llvm-dlltool, which makes the MSVC import libraries"
)
# npm fetches the Node.js example's packages during the tests. Debian's npm
# comes only where no npm is on the PATH: a Node.js from NodeSource carries
# its own npm and conflicts with Debian's.
command -v npm >/dev/null || why[npm]="installs the Node.js example's packages (Koffi and node.exe for 32 and 64 bits)"

missing=()
for pkg in "${!why[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1

if [ ${#missing[@]} -gt 0 ] || [ $need_i386 = 1 ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "Missing: ${missing[*]}. As root, run:" >&2
    echo "  dpkg --add-architecture i386 && apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  if [ $need_i386 = 1 ]; then
    echo "setup: adding the i386 architecture, for wine32"
    dpkg --add-architecture i386
  fi
  for pkg in "${missing[@]}"; do echo "setup: installing $pkg: ${why[$pkg]}"; done
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Wine builds its prefix on first start; do it once here rather than in
# several test programs at the same time.  A prefix this script did not
# make is never touched.
export WINEPREFIX=$prefix WINEDEBUG=-all
if [ ! -f "$prefix/system.reg" ]; then
  echo "setup: creating the project's 64-bit Wine prefix $prefix"
  mkdir -p "$prefix"
  WINEARCH=win64 wineboot --init >/dev/null 2>&1
  wineserver -w    # the registry is written out when the server ends
fi
if ! grep -qx '#arch=win64' "$prefix/system.reg"; then
  echo "setup: $prefix is not a 64-bit Wine prefix; move it away and run setup again" >&2
  exit 1
fi

# Node.js 22, which runs the Node.js example, refuses to start on the
# Windows 7 that Wine 8 reports by default.
if ! wine reg query 'HKCU\Software\Wine' /v Version 2>/dev/null | grep -qw win10; then
  echo "setup: setting the Wine prefix $prefix to Windows 10, which Node.js 22 needs"
  wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null
  wineserver -w
fi
