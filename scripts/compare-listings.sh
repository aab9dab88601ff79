#!/usr/bin/env bash
# Runs two builds of VELSA on every real reflection file and the example, in four settings,
# and checks that the listings, the summaries, the messages and the JSON are the same bytes.
#   scripts/compare-listings.sh REFERENCE OTHER     each a command that runs velsa
set -euo pipefail
cd "$(dirname "$0")/.."
reference=$1
other=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/a" "$work/b"
files=(tests/data/real/*.fcf tests/data/real/*.cif examples/twin.fcf tests/data/ortho.fcf)
compared=0
for file in "${files[@]}"; do
  for setting in "180" "120" "90 --inversion" "60"; do
    for side in a b; do
      command=$reference
      [ "$side" = b ] && command=$other
      # shellcheck disable=SC2086
      (cd "$work/$side" && $command "$OLDPWD/$file" --angle $setting --listing out.lst \
        --json out.json --force > out.txt 2> err.txt || echo "status $?" >> out.txt)
    done
    for output in out.lst out.json out.txt err.txt; do
      if [ -e "$work/a/$output" ] || [ -e "$work/b/$output" ]; then
        if ! cmp -s "$work/a/$output" "$work/b/$output"; then
          echo "differs: $file --angle $setting: $output"
          diff "$work/a/$output" "$work/b/$output" | head -5 || true
          for side in a b; do
            echo "$side: $(ls "$work/$side" | tr '\n' ' ')"
            tail -3 "$work/$side/out.txt" "$work/$side/err.txt" 2>/dev/null || true
          done
          exit 1
        fi
        compared=$((compared + 1))
      fi
    done
    rm -f "$work"/a/* "$work"/b/*
  done
done
echo "compare-listings: $compared outputs of ${#files[@]} files in 4 settings are the same bytes"
