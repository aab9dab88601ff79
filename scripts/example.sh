#!/usr/bin/env bash
# Builds VELSA, runs it on the bundled example in a scratch directory and shows the listing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON
cmake --build build --parallel "$(nproc)" --target velsa

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp examples/twin.fcf examples/velsa.ins "$work"/
velsa_bin="$PWD/build/velsa"
(cd "$work" && "$velsa_bin")
cat "$work/velsa.lst"
