#!/usr/bin/env bash
# Builds VELSA and runs every test: the suite as built for use (g++), then the same suite
# built with clang under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh clang libclang-rt-14-dev librsvg2-bin libxml2-utils
jobs=$(nproc)

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON
cmake --build build --parallel "$jobs"
ctest --test-dir build --output-on-failure --parallel "$jobs"

CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELSA_TESTS=ON \
  -DVELSA_SANITIZE=ON
cmake --build build-sanitize --parallel "$jobs"
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"
