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
jobs=$(nproc)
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

# The page in headless Chromium, against the native program's outputs for the example.
native=$(mktemp -d)
trap 'rm -rf "$native"' EXIT
cp examples/twin.fcf examples/merohedral.fcf "$native/"
(cd "$native" && "$OLDPWD/build/velsa" twin.fcf --listing velsa.lst --json velsa.json \
  --plot velsa.svg > /dev/null && "$OLDPWD/build/velsa" twin.fcf --listing velsa.lst \
  --hklf5 twin.hkl > /dev/null && "$OLDPWD/build/velsa" twin.fcf --angle 120 \
  --listing velsa120.lst --json velsa120.json > /dev/null && "$OLDPWD/build/velsa" \
  merohedral.fcf --listing merohedral.lst --json merohedral.json > /dev/null)
(cd web/test && npm ci --no-audit --no-fund --silent)
$node web/test/browser_test.mjs "$PWD/build-web/site" "$PWD/examples/twin.fcf" "$native" \
  "$PWD/build-web/screenshot.png"
