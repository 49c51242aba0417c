#!/usr/bin/env bash
# Builds both DLLs again from a copy of the sources in another directory,
# with another build directory, and compares them byte for byte with this
# build's.
# Usage: reproducible.sh <build dir> <source dir> <toolchain file>
set -eu
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
toolchain=$(basename "$3")
work=$(mktemp -d /tmp/reproduce.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir "$work/sources"
tar -C "$source" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/sources" -xf -
cmake -S "$work/sources" -B "$work/other-build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_TOOLCHAIN_FILE="$work/sources/cmake/$toolchain" >/dev/null
cmake --build "$work/other-build" --target brovel kestum >/dev/null

status=0
for dll in brovel.dll kestum.dll; do
  if cmp "$build/bin/$dll" "$work/other-build/bin/$dll"; then
    echo "$dll: identical ($(sha256sum <"$build/bin/$dll" | cut -c1-16)...)"
  else
    status=1
  fi
done
exit $status
