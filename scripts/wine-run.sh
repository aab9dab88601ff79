#!/usr/bin/env bash
# Runs a Windows program under wine:  scripts/wine-run.sh PROGRAM.exe ARGUMENTS...
# Now and then wine returns success without having started the program at all: no output, no
# message, no file. VELSA always writes a summary or a message, so a run that wrote neither
# did not happen and is started again (at most twice more); each such start is noted in the
# file named by VELSA_WINE_RETRIES, never in the program's own output.
set -uo pipefail
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
status=0
for attempt in 1 2 3; do
  wine "$@" > "$out" 2> "$err"
  status=$?
  if [ "$status" -ne 0 ] || [ -s "$out" ] || [ -s "$err" ]; then
    break
  fi
  echo "wine-run: no output and no message from attempt $attempt of $*" \
    >> "${VELSA_WINE_RETRIES:-/dev/null}"
done
cat "$out"
cat "$err" >&2
exit "$status"
