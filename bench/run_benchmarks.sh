#!/usr/bin/env bash
# Builds VELSA with its benchmarks, makes reflection files of 10 000, 100 000 and 1 000 000
# rows, and reports: the in-process benchmarks (reading, candidate loop scalar and SIMD), the
# whole run of the binary against `wc -l` on the same file (medians of interleaved runs, file
# in the page cache), the peak memory of each run, the command-line run with its verdict
# against the search alone, what the picture (--plot) adds to a run, and the run from a model
# of 200 atoms with 100 000 reflections of data against the run from a list as long, and the
# whole runs of models of 20 000 atoms (an atomic-resolution protein) and 1 000 000 atoms with
# 500 000 reflections. The in-process benchmarks include Fc2 of 10 000 and 100 000 atoms with
# 500 000 reflections, through the density and directly (the direct sum on every 100th
# reflection), a few minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh libbenchmark-dev time
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
cmake --build build --parallel "$(nproc)" --target velsa velsa_bench make_large_fcf \
  make_large_model > /dev/null

root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
velsa="$PWD/build/velsa"
# The generator writes line by line; a copy is written in large blocks, as files usually are,
# and a file written line by line reads more slowly (wc -l: 29 against 18 ms at 1 000 000 rows).
for rows in 10000 100000 1000000; do
  build/bench/make_large_fcf "$rows" > "$work/generated.fcf"
  cp "$work/generated.fcf" "$work/large$rows.fcf"
done
rm "$work/generated.fcf"
cp examples/twin.fcf "$work/twin.fcf"
build/bench/make_large_model "$work/model" 200 100000

echo "== In-process benchmarks"
build/bench/velsa_bench --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

# Wall-clock time of one run of a command, in microseconds.
time_us() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null 2>&1
  end=$(date +%s%N)
  echo $(( (end - start) / 1000 ))
}

# The median of the numbers on standard input.
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

run_velsa() { printf '%s\nY\n' "$1" > velsa.ins && "$velsa"; }

runs=31
echo
echo "== Whole runs against wc -l on the same cached file: $runs runs of each, interleaved;"
echo "   medians in ms, their ratio, and the peak memory of a run"
printf '%10s %12s %12s %8s %14s\n' rows "velsa ms" "wc -l ms" ratio "peak KB"
cd "$work"
for rows in 10000 100000 1000000; do
  cat "large$rows.fcf" > /dev/null  # into the page cache
  : > velsa_times
  : > wc_times
  for _ in $(seq "$runs"); do
    time_us run_velsa "large$rows" >> velsa_times
    time_us wc -l "large$rows.fcf" >> wc_times
  done
  v=$(median < velsa_times)
  w=$(median < wc_times)
  printf '%s\nY\n' "large$rows" > velsa.ins
  peak=$(/usr/bin/time -v "$velsa" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ {print $2}')
  printf '%10s %12.1f %12.1f %8.2f %14s\n' "$rows" "$(echo "$v / 1000" | bc -l)" \
    "$(echo "$w / 1000" | bc -l)" "$(echo "$v / $w" | bc -l)" "$peak"
done

# One row of a comparison: NAME, then two commands (each one word, a function or a program,
# with its arguments in the arrays FIRST and SECOND), timed in turn $runs times each; their
# medians in ms and the ratio of the medians.
compare_row() {
  local name=$1 a b
  : > first_times
  : > second_times
  for _ in $(seq "$runs"); do
    time_us "${FIRST[@]}" >> first_times
    time_us "${SECOND[@]}" >> second_times
  done
  a=$(median < first_times)
  b=$(median < second_times)
  printf '%12s %14.1f %12.1f %8.2f\n' "$name" "$(echo "$a / 1000" | bc -l)" \
    "$(echo "$b / 1000" | bc -l)" "$(echo "$a / $b" | bc -l)"
}

echo
echo "== The command-line run (search, then the laws' fits and the verdict) against the search"
echo "   alone (the control-file run): $runs runs of each, interleaved; medians in ms"
printf '%12s %14s %12s %8s\n' rows "with verdict" "search" ratio
for rows in 10000 100000; do
  FIRST=("$velsa" --listing cli.lst --force "large$rows.fcf")
  SECOND=(run_velsa "large$rows")
  compare_row "$rows"
done

echo
echo "== What the picture adds: the command-line run with --plot against the same without it;"
echo "   $runs runs of each, interleaved; medians in ms"
printf '%12s %14s %12s %8s\n' file "with --plot" without ratio
for file in twin.fcf large100000.fcf; do
  FIRST=("$velsa" --listing plot.lst --force --plot plot.svg "$file")
  SECOND=("$velsa" --listing plain.lst --force "$file")
  compare_row "${file%.fcf}"
done

echo
echo "== Fc2 from a model: the command-line run from 200 atoms and 100 000 reflections of data"
echo "   (the structure factors computed, the data merged and scaled) against the run from a"
echo "   list of 100 000 rows; $runs runs of each, interleaved; medians in ms"
printf '%12s %14s %12s %8s\n' input "from model" "from list" ratio
FIRST=("$velsa" --listing model.lst --force model.res)
SECOND=("$velsa" --listing list.lst --force large100000.fcf)
compare_row model

echo
echo "== Large models: the whole command-line run (read, Fc2 through the density, the search"
echo "   with its listing of every candidate, the laws fitted, the verdict) of 20 000 and"
echo "   1 000 000 atoms with 500 000 reflections, once each: seconds and peak memory"
printf '%12s %10s %10s %12s\n' atoms seconds "CPU s" "peak KB"
for atoms in 20000 1000000; do
  "$root/build/bench/make_large_model" "$work/big" "$atoms" 500000
  /usr/bin/time -f '%e %U %S %M' -o big.time "$velsa" --listing big.lst --force "$work/big.res" \
    > /dev/null 2>&1 || true
  read -r seconds user system peak < big.time
  printf '%12s %10s %10.1f %12s\n' "$atoms" "$seconds" "$(echo "$user + $system" | bc -l)" "$peak"
done
