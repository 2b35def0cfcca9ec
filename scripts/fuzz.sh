#!/usr/bin/env bash
# Runs every fuzz target in BUILD/fuzz for SECONDS each and prints one line per target.
set -uo pipefail
build=$1
seconds=${2:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
for target in "$build"/fuzz/fuzz_*; do
  name=$(basename "$target"); name=${name#fuzz_}
  work="$build/corpus/$name"; findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  log="$build/findings/$name.log"
  "$target" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$findings/" \
    "$work" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1
  rc=$?
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
  if [ $rc -eq 0 ]; then
    printf '%-22s %12s executions, no finding\n' "$name" "${runs:-?}"
  else
    printf '%-22s %12s executions, FINDING in %s (see %s)\n' "$name" "${runs:-?}" "$findings" "$log"
    status=1
  fi
done
exit $status
