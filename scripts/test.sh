#!/usr/bin/env bash
# Builds VELSA and runs every test: the suite as built for use (g++) with the Python module's,
# then the same native suite built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer. Each stage says what
# it does and how long it took; the builds and the tests show their own progress.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh
jobs=$(nproc)

stage "installing what is missing (apt-get)"
scripts/prerequisites.sh clang libclang-rt-14-dev librsvg2-bin libxml2-utils
stage "building with g++ (a few minutes the first time on two cores)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
cmake --build build --parallel "$jobs"
stage "running the tests"
ctest --test-dir build --output-on-failure --parallel "$jobs" --label-exclude python
stage "running the Python module's and the survey's tests (Debian's python3, a local Dask cluster)"
ctest --test-dir build --output-on-failure --label-regex python

stage "building with clang under AddressSanitizer and UndefinedBehaviorSanitizer"
# The same build gives the fuzz targets (VELSA_FUZZ: coverage counters, which change nothing the
# tests check), so that CI's fuzz stage (scripts/fuzz.sh --build build-sanitize) compiles
# nothing again.
CXX=clang++ cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELSA_TESTS=ON \
  -DVELSA_SANITIZE=ON -DVELSA_FUZZ=ON > /dev/null
cmake --build build-sanitize --parallel "$jobs"
stage "running the tests under the sanitizers"
# A finding exits with 86, never with VELSA's own error status 1 that many tests expect.
# tests/CMakeLists.txt gives every test the same options, so a bare ctest gets them too.
ASAN_OPTIONS=exitcode=86 UBSAN_OPTIONS=exitcode=86:halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"
