#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for a bounded time, SECONDS each (default 60), from a seed corpus of the
# project's own inputs. A finding stops the run with the crashing input under build-fuzz/.
#   scripts/fuzz.sh [SECONDS] [TARGET...]  (targets: control reflections fields input gzip run
#                                           model)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(control reflections fields input gzip run model)
scripts/prerequisites.sh clang libclang-rt-14-dev libxml2-dev
CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELSA_FUZZ=ON \
  -DVELSA_TESTS=OFF > /dev/null
cmake --build build-fuzz --parallel "$(nproc)" > /dev/null

corpus=build-fuzz/corpus
rm -rf "$corpus"
mkdir -p "$corpus"/{control,reflections,fields,input,gzip,run,model}
cp tests/fuzz/seeds/control/* "$corpus/control/"
cp tests/fuzz/seeds/fields/* "$corpus/fields/"
for file in tests/data/real/*.fcf tests/data/*.fcf examples/twin.fcf; do
  # The header and the first rows hold every layout; whole files would only slow the runs.
  name=$(basename "$file")
  head -c 8192 "$file" > "$corpus/reflections/$name"
  head -c 8192 "$file" > "$corpus/input/$name"
  head -c 8192 "$file" | gzip -c > "$corpus/input/$name.gz"
  head -c 8192 "$file" | gzip -c > "$corpus/gzip/$name.gz"
  head -c 2048 "$file" > "$corpus/gzip/$name"
  # The whole run: a first byte for the element tested, then the file.
  { printf '\000'; head -c 60000 "$file"; } > "$corpus/run/$name"
done
cp tests/data/real/*.cif "$corpus/input/"
# A model: its instructions, a NUL, then the first rows of its data; and the seeds of the
# instruction and data syntax (comments, continued FVAR, CR line ends, NEUT, HKLF 3 and 5).
{ cat tests/data/model/twin4.res; printf '\000'; head -c 12000 tests/data/model/twin4.hkl; } \
  > "$corpus/model/twin4"
cp tests/fuzz/seeds/model/* "$corpus/model/"

for target in "${targets[@]}"; do
  max_len=8192
  [ "$target" = input ] && max_len=140000  # the CIFs whole
  [ "$target" = run ] && max_len=60000      # files of some hundred rows and more
  [ "$target" = model ] && max_len=30000    # a model of some dozen atoms and its data
  echo "== fuzz_$target, $seconds s"
  (cd build-fuzz && tests/fuzz/fuzz_$target -max_total_time="$seconds" -max_len=$max_len \
     -print_final_stats=1 "corpus/$target" 2>&1 | grep -E "^(stat::number_of_executed_units|#.*DONE|==.*ERROR|SUMMARY)" || true)
  [ -z "$(ls build-fuzz/crash-* build-fuzz/leak-* build-fuzz/timeout-* 2>/dev/null)" ] ||
    { echo "fuzz_$target found a problem: see build-fuzz/"; exit 1; }
done
