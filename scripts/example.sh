#!/usr/bin/env bash
# Builds VELSA and runs it on the bundled example in build/example/: the command-line summary
# (the answer), then where the full listing is. The control-file run of the same example is
# there too, for comparison.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
cmake --build build --parallel "$(nproc)" --target velsa > /dev/null

work=build/example
rm -rf "$work"
mkdir -p "$work"
cp examples/twin.fcf "$work"/
(cd "$work" && ../velsa twin.fcf --json twin.json --hklf5 twin.hkl --plot twin.svg)
echo
echo "The full listing: $work/velsa.lst (with $work/twin.json, $work/twin.hkl and $work/twin.svg)."
