#!/usr/bin/env bash
# Cross-builds VELSA for 64-bit ARM Linux (and so for macOS on Apple processors, which runs the
# same code), runs its tests under qemu-user, and checks that every real file's listing and
# summary are the same bytes as the x86-64 build's.
#   scripts/build-arm64.sh            build, test and compare
set -euo pipefail
cd "$(dirname "$0")/.."

# The cross compiler, the emulator, and the arm64 libraries the program links (multiarch).
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo dpkg --add-architecture arm64
  $sudo apt-get update -qq
fi
scripts/prerequisites.sh g++-aarch64-linux-gnu qemu-user zlib1g-dev:arm64 libgtest-dev:arm64 \
  librsvg2-bin libxml2-utils
jobs=$(nproc)

cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON
cmake --build build-arm64 --parallel "$jobs"
# Every test under the emulator (the tests start the ARM64 program through it too).
ctest --test-dir build-arm64 --output-on-failure --parallel "$jobs"

# The native build to compare with.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
cmake --build build --parallel "$jobs" --target velsa
scripts/compare-listings.sh "$PWD/build/velsa" "qemu-aarch64 $PWD/build-arm64/velsa"
