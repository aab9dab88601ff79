#!/usr/bin/env bash
# Builds VELSA for the browser with emscripten: build-web/site/ holds the page (index.html,
# app.js, the worker that runs the program beside the page, and velsa.js, the program compiled
# to WebAssembly inside one script), which works opened from disk or served as static files. Then checks that the WebAssembly program,
# run under node, writes the same listings, summaries and JSON as the native one, and that
# the page, in headless Chromium, gives the verdict and downloads equal to the native outputs.
#   scripts/build-web.sh          build and check; open build-web/site/index.html
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh emscripten node-acorn nodejs chromium
command -v npm > /dev/null || { echo "build-web: npm is needed (it comes with nodejs)"; exit 1; }
jobs=${VELSA_JOBS:-$(nproc)}  # VELSA_JOBS=3 keeps a shared machine free
# Debian's emscripten finds acorn in the system's node modules; node 20 runs its output
# without the experimental fetch.
export NODE_PATH=/usr/share/nodejs
node="node --no-experimental-fetch"

emcmake cmake -S . -B build-web -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=OFF \
  -DGEMMI_INCLUDE_DIR=/usr/include "-DCMAKE_CROSSCOMPILING_EMULATOR=node;--no-experimental-fetch"
cmake --build build-web --parallel "$jobs" --target velsa velsa_web
mkdir -p build-web/site
cp web/index.html web/app.js web/run.js web/worker.js build-web/site/
cp build-web/velsa_web.js build-web/site/velsa.js

# The native build to compare with.
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
cmake --build build --parallel "$jobs" --target velsa
scripts/compare-listings.sh "$PWD/build/velsa" "$node $PWD/build-web/velsa.js"

# The page in headless Chromium, against the native program's outputs for the same inputs: the
# example (with the HKLF 5 file and the twin's CIF items the page offers, named apart from the
# input), a model dropped with its .hkl (with the instructions with the twin), an MTZ file and a
# CIF of two structures (web/test/make_fixtures.py writes
# these two, with Debian's python3-gemmi).
native=$(mktemp -d)
trap 'rm -rf "$native"' EXIT
velsa=$PWD/build/velsa
cp examples/twin.fcf examples/merohedral.fcf tests/data/model/twin4.res tests/data/model/twin4.hkl \
  tests/data/electron/ed_twin.ins tests/data/electron/ed_twin.hkl "$native/"
/usr/bin/python3 web/test/make_fixtures.py examples/twin.fcf \
  tests/data/real/dk_ml766_twin4_hklf4_notwinlaw.cif "$native"
(cd "$native" &&
  "$velsa" twin.fcf --listing velsa.lst --json velsa.json --plot velsa.svg \
    --hklf5 twin-twin.hkl --cif twin-twin.cif > twin.txt &&
  "$velsa" twin.fcf --angle 120 --listing 120.lst --json velsa120.json > /dev/null &&
  "$velsa" merohedral.fcf --listing merohedral.lst --json merohedral.json > /dev/null &&
  "$velsa" twin4.res --listing twin4.lst --json twin4.json > /dev/null &&
  "$velsa" ed_twin.ins --listing ed_twin.lst --json ed_twin.json --hklf5 ed_twin-twin.hkl \
    --cif ed_twin-twin.cif --ins ed_twin-twin.ins > /dev/null 2>&1 &&
  "$velsa" twin.mtz --json mtz.json > /dev/null &&
  "$velsa" two.cif --block twin4_again --listing two.lst --json two.json > /dev/null 2>&1)
(cd web/test && npm ci --no-audit --no-fund --silent)
$node web/test/browser_test.mjs "$PWD/build-web/site" "$PWD/examples/twin.fcf" "$native" \
  "$PWD/build-web/screenshot.png"
