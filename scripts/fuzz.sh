#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on)
# and runs each for a bounded time, SECONDS each (default 60), from a seed corpus of the
# project's own inputs. Any finding fails the run: a crash, a leak, a timeout, an
# out-of-memory, a target that does not start or stops with a status other than 0, or one that
# ran no input. Each target's log and findings stay under BUILD/fuzz/TARGET/.
#   scripts/fuzz.sh [--build DIR] [--jobs N] [SECONDS] [TARGET...]
#     targets: control reflections fields input gzip run model (default: all)
#     --build DIR  build in DIR (default build-fuzz); CI passes the sanitizer stage's build,
#                  configured with -DVELSA_FUZZ=ON, so that only the targets are compiled here
#     --jobs N     run N targets at a time (default 1)
#   FUZZ_FLAGS     more libFuzzer flags for every target (-malloc_limit_mb=64, say)
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-fuzz
jobs=1
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    *) break ;;
  esac
done
seconds=${1:-60}
shift || true
all=(control reflections fields input gzip run model)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")
for target in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $target "* ]] || { echo "fuzz: no target \"$target\"" >&2; exit 2; }
done

scripts/prerequisites.sh clang libclang-rt-14-dev libxml2-dev
if [ ! -f "$build/CMakeCache.txt" ]; then
  CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELSA_FUZZ=ON \
    -DVELSA_TESTS=OFF > /dev/null
elif ! grep -qs '^VELSA_FUZZ:BOOL=ON' "$build/CMakeCache.txt"; then
  echo "fuzz: $build was configured without -DVELSA_FUZZ=ON" >&2
  exit 2
fi
cmake --build "$build" --parallel "$(nproc)" --target "${targets[@]/#/fuzz_}" > /dev/null

out=$build/fuzz
corpus=$out/corpus
rm -rf "$out"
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

# One target: its log and findings in $out/TARGET/; the status says whether it passed.
fuzz_one() {
  local target=$1 max_len=8192
  [ "$target" = input ] && max_len=140000  # the CIFs whole
  [ "$target" = run ] && max_len=60000      # files of some hundred rows and more
  [ "$target" = model ] && max_len=30000    # a model of some dozen atoms and its data
  local dir=$out/$target status=0
  mkdir -p "$dir/findings"
  [ -n "$(ls "$corpus/$target")" ] || { echo "fuzz_$target: no seed" > "$dir/log"; return 1; }
  # A unit that runs for 120 s is a hang (the slowest seed takes 8 s alone, 16 s on a busy
  # machine); above 2 GB of memory is a finding too (libFuzzer's default limit, stated here).
  # A slow unit below the timeout is no finding: libFuzzer would write it beside the findings.
  # shellcheck disable=SC2086
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=$max_len -timeout=120 \
    -report_slow_units=120 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/" ${FUZZ_FLAGS:-} \
    "$corpus/$target" > "$dir/log" 2>&1 || status=$?
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log")
  if [ "$status" -ne 0 ] || [ -n "$(ls "$dir/findings")" ] || [ "${runs:-0}" -eq 0 ]; then
    echo "fuzz_$target: FAILED (status $status, ${runs:-no} inputs run, findings:" \
      "$(ls "$dir/findings" | tr '\n' ' '))"
    grep -E "ERROR|SUMMARY|runtime error|out-of-memory|Timeout|deadly signal" "$dir/log" |
      head -20 || tail -20 "$dir/log"
    return 1
  fi
  echo "fuzz_$target: $runs inputs in $seconds s, no finding"
}

# Every target runs, whatever the others found; the run fails if any did.
failed=0
pids=()
for target in "${targets[@]}"; do
  fuzz_one "$target" &
  pids+=($!)
  if [ ${#pids[@]} -ge "$jobs" ]; then
    wait "${pids[0]}" || failed=1
    pids=("${pids[@]:1}")
  fi
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[ $failed -eq 0 ] || { echo "fuzz: a target found a problem: see $out/"; exit 1; }
