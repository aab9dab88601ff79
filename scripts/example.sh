#!/usr/bin/env bash
# Builds VELSA and runs it on the bundled example in build/example/: the command-line summary
# (the answer), then where the full listing is. Each stage says what it does and how long it
# took; the build shows its own progress.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/stages.sh

stage "installing what is missing (apt-get)"
scripts/prerequisites.sh
stage "configuring the build (cmake)"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
stage "building velsa (a few minutes the first time on two cores)"
cmake --build build --parallel "$(nproc)" --target velsa

stage "running velsa on examples/twin.fcf"
work=build/example
rm -rf "$work"
mkdir -p "$work"
cp examples/twin.fcf "$work"/
(cd "$work" && ../velsa twin.fcf --json twin.json --hklf5 twin.hkl --plot twin.svg)
echo
echo "The full listing: $work/velsa.lst (with $work/twin.json, $work/twin.hkl and $work/twin.svg)."
