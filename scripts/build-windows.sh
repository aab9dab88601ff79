#!/usr/bin/env bash
# Cross-builds a static velsa.exe for 64-bit Windows with mingw-w64, and checks under wine
# that every real file's listing, summary and JSON are the same bytes as the Linux build's,
# and that Windows paths (drive letters, backslashes, spaces) work.
#   scripts/build-windows.sh          build and check; the program is build-windows/velsa.exe
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine wine64
jobs=$(nproc)

cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/x86_64-w64-mingw32.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=OFF
cmake --build build-windows --parallel "$jobs" --target velsa

# The native build to compare with, and a quiet wine prefix of its own.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
cmake --build build --parallel "$jobs" --target velsa
export WINEDEBUG=-all WINEPREFIX="$PWD/build-windows/wine"
wineboot --init > /dev/null 2>&1 || true
# One wine server for all the runs: a run that starts while the last one's server is shutting
# down can fail before the program starts. The server wineboot left goes first.
wineserver --wait || true
wineserver --persistent
work=$(mktemp -d)
trap 'wineserver --kill || true; rm -rf "$work"' EXIT
export VELSA_WINE_RETRIES="$work/wine-retries.txt"
scripts/compare-listings.sh "$PWD/build/velsa" "$PWD/scripts/wine-run.sh $PWD/build-windows/velsa.exe"

# A Windows path with a drive letter, backslashes and spaces, for the input and the outputs.
mkdir "$work/dir with spaces"
cp examples/twin.fcf "$work/dir with spaces/twin.fcf"
windows_dir="Z:$(echo "$work/dir with spaces" | tr / '\\')"
scripts/wine-run.sh build-windows/velsa.exe "$windows_dir\\twin.fcf" --listing "$windows_dir\\out.lst" \
  --json "$windows_dir\\out.json" --hklf5 "$windows_dir\\out.hkl" > "$work/windows.txt"
(cd "$work" && "$OLDPWD/build/velsa" "dir with spaces/twin.fcf" --listing linux.lst \
  --json linux.json --hklf5 linux.hkl > linux.txt)
cmp "$work/dir with spaces/out.hkl" "$work/linux.hkl"
# The listing names the file in its fourth line; every other line is the same.
cmp <(sed 4d "$work/dir with spaces/out.lst") <(sed 4d "$work/linux.lst")
grep -q "^Verdict           twinned" "$work/windows.txt"
grep -q '"reflection_file": "Z:' "$work/dir with spaces/out.json"
echo "build-windows: Windows paths with a drive letter, backslashes and spaces work"
if [ -s "$VELSA_WINE_RETRIES" ]; then
  echo "build-windows: wine started again after returning without running the program:"
  cat "$VELSA_WINE_RETRIES"
fi
