#!/usr/bin/env bash
# The peak memory and the time of whole runs on unmerged data: 10^6 and 10^7 rows of HKLF 4
# of about 126 000 unique reflections (redundancy 8 and 80, from make_large_data), read as data
# alone (NAME.ins without atoms: the intensity statistics) and with a model (NAME.res, the same
# instructions with two atoms: Fc2, the search and the verdict). Merged as they are read, the
# rows cost the sets of equivalents and, while they are read, 10 bytes a row for the check on
# repeated rows; after the reading, the analysis of the unique reflections. Needs about 600 MB
# of disk in a temporary directory and a minute. (Before the rows were merged as read, the
# 10^7 rows took 1000 MB as data alone and 440 MB with the model.)
#   bench/unmerged_memory.sh
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/prerequisites.sh time
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVELSA_TESTS=ON > /dev/null
cmake --build build --parallel 3 --target velsa make_large_data > /dev/null

velsa="$PWD/build/velsa"
generate="$PWD/build/bench/make_large_data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

printf "%10s %12s %10s %12s\n" lines input seconds "peak KB"
for redundancy in 8 80; do
  stem="rows$redundancy"
  "$generate" "$stem" 125000 0.3 "$redundancy" > /dev/null
  # The same data with a model: two carbon atoms before HKLF.
  sed 's/^HKLF 4/C1 1 0.1 0.2 0.3 11.0 0.05\nC2 1 0.3 0.1 0.25 11.0 0.05\nHKLF 4/' \
    "$stem.ins" > "${stem}m.res"
  ln -s "$stem.hkl" "${stem}m.hkl"
  rows=$(wc -l < "$stem.hkl")
  cat "$stem.hkl" > /dev/null  # into the page cache
  for input in "$stem.ins" "${stem}m.res"; do
    listing=()
    [[ $input == *.res ]] && listing=(--listing run.lst)
    /usr/bin/time -f '%e %M' -o run.time "$velsa" --force "${listing[@]}" "$input" \
      > /dev/null 2>&1 || true
    read -r seconds peak < run.time
    printf '%10s %12s %10s %12s\n' "$rows" "${input#"$stem"}" "$seconds" "$peak"
  done
  rm -f "$stem.hkl" "$stem.mtz"
done
