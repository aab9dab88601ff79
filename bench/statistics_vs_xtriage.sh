#!/usr/bin/env bash
# The model-free analysis of data without a model against its reading, and against xtriage
# (Debian's python3-cctbx) on the same data: a crystal in P4 twinned by the twofold about
# [1 1 0] at 0.3, with 100 000 unique reflections (.ins with .hkl, and a merged .mtz), and the
# same as 1 000 000 measured rows; and a crystal in P3 twinned by -k,-h,-l at 0.3 (100 000
# unique reflections, a hexagonal lattice of three laws and four domains). Reports the
# in-process benchmark (read_hklf against merging and the statistics, and against the joint
# maximum-likelihood fractions alone, which should take less than twice the reading), the whole
# runs of velsa on the .ins and the .mtz, and xtriage on the .mtz where python3-cctbx is
# installed (CPU seconds, user + system, and wall seconds; medians), and each law's fractions
# of both programs, xtriage's ML estimate beside the joint one. Not run in CI.
#   bench/statistics_vs_xtriage.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
cmake --build build --parallel 2 --target velsa make_large_data > /dev/null
if cmake --build build --parallel 2 --target velsa_bench > /dev/null 2>&1; then
  echo "== In-process: reading against merging and the statistics, and the joint fractions (ms)"
  build/bench/velsa_bench --benchmark_filter='ReadHkl|MergeAndStatistics|JointFractions' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
velsa="$PWD/build/velsa"
build/bench/make_large_data "$work/unique" 100000 0.3 1
build/bench/make_large_data "$work/rows" 125000 0.3 8
build/bench/make_large_data "$work/trigonal" 100000 0.3 1 P3
cd "$work"

# CPU (user + system) and wall seconds of one run, "cpu wall".
seconds() {
  /usr/bin/time -f '%U %S %e' -o timing "$@" > /dev/null 2>&1 || true
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' timing
}
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

xtriage=""
if /usr/bin/python3 -c 'import mmtbx' 2> /dev/null; then
  xtriage="/usr/bin/python3 -m mmtbx.command_line.xtriage"
fi

echo
echo "== Whole runs: medians of $runs (CPU s, wall s)"
printf '%-34s %10s %10s\n' run "CPU s" "wall s"
report() {
  local name=$1
  shift
  : > cpu
  : > wall
  for _ in $(seq "$runs"); do
    read -r c w < <(seconds "$@")
    echo "$c" >> cpu
    echo "$w" >> wall
  done
  printf '%-34s %10s %10s\n' "$name" "$(median < cpu)" "$(median < wall)"
}
report "velsa unique.ins (100 000)" "$velsa" unique.ins
report "velsa unique.mtz (100 000)" "$velsa" unique.mtz
report "velsa rows.ins (1 000 000 rows)" "$velsa" rows.ins
report "velsa trigonal.mtz (100 000, P3)" "$velsa" trigonal.mtz
if [ -n "$xtriage" ]; then
  report "xtriage unique.mtz (100 000)" $xtriage unique.mtz
  report "xtriage trigonal.mtz (100 000, P3)" $xtriage trigonal.mtz
fi
for data in unique trigonal; do
  echo
  echo "== $data.mtz, twinned at 0.3: each law's fractions (velsa: ML H Britton; xtriage's table)"
  "$velsa" "$data.mtz" | sed -n '/^ law  element/,/^$/p'
  if [ -n "$xtriage" ]; then
    $xtriage "$data.mtz" 2>&1 | grep -A8 'Operator *| type' | grep '|' || true
  fi
done
[ -n "$xtriage" ] ||
  echo "(python3-cctbx is not installed: apt-get install python3-cctbx for the comparison)"
