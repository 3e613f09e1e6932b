#!/bin/bash
# Runs every fuzz target of a fuzz build for a while, a few at a time.
#   fuzz/run.sh <build folder> <seconds per target> <targets at once> [target…]
# Each target grows its own corpus in <build>/corpus/<target> from the seeds
# in fuzz/corpus/<target>; a finding lands in <build>/findings/ and fails the run.
set -uo pipefail
build=$1 seconds=$2 parallel=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$program" | sed 's/^fuzz_//')"); done
fi
mkdir -p "$build/findings" "$build/logs"

run_one() {
  local target=$1
  mkdir -p "$build/corpus/$target"
  # A slow input counts as a finding: no page input may hold the program up.
  if "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/findings/$target-" \
      "$build/corpus/$target" "$here/corpus/$target" >"$build/logs/$target.log" 2>&1; then
    echo "fuzz $target: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/logs/$target.log" | grep -o '[0-9]*$') runs, no finding"
  else
    echo "fuzz $target: FINDING (log: $build/logs/$target.log)"
    grep -A12 -E '^(property broken|==[0-9]+==ERROR|.*runtime error)' "$build/logs/$target.log" | head -40
    return 1
  fi
}
export -f run_one
export build seconds here
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one {}'
