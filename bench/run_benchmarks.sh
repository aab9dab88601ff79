#!/usr/bin/env bash
# Builds VELSA with its benchmarks, makes reflection files of 10 000, 100 000 and 1 000 000
# rows, and reports: the in-process benchmarks (reading, candidate loop scalar and SIMD), the
# whole run of the binary against `wc -l` on the same file (best of several runs, file in the
# page cache), and the peak memory of each run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh libbenchmark-dev time
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
cmake --build build --parallel "$(nproc)" --target velsa velsa_bench make_large_fcf > /dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
velsa="$PWD/build/velsa"
for rows in 10000 100000 1000000; do build/bench/make_large_fcf "$rows" > "$work/large$rows.fcf"; done

echo "== In-process benchmarks"
build/bench/velsa_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

# Best of $runs wall-clock times of a command, in milliseconds.
best_ms() {
  local runs=$1; shift
  local best=""
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s%N)
    "$@" > /dev/null 2>&1
    end=$(date +%s%N)
    local ms=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}

run_velsa() { printf '%s\nY\n' "$1" > velsa.ins && "$velsa"; }

echo
echo "== Whole runs (best of 10), and peak memory"
printf '%10s %12s %12s %8s %14s\n' rows "velsa ms" "wc -l ms" ratio "peak KB"
cd "$work"
for rows in 10000 100000 1000000; do
  cat "large$rows.fcf" > /dev/null  # into the page cache
  v=$(best_ms 10 run_velsa "large$rows")
  w=$(best_ms 10 wc -l "large$rows.fcf")
  printf '%s\nY\n' "large$rows" > velsa.ins
  peak=$(/usr/bin/time -v "$velsa" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  printf '%10s %12s %12s %8s %14s\n' "$rows" "$v" "$w" "$(echo "scale=2; $v / $w" | bc)" "$peak"
done
