#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs each for a bounded time from its seed
# corpus. Prints the executions of each run; a finding stops with its input
# saved under the build folder.
#
#   tests/fuzz/run.sh [seconds-per-target]   (default 60)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
out=${SORTIVO_FUZZ_BUILD:-$root/build-fuzz}
mkdir -p "$out"

# The targets and their sources come from CMake (tests/fuzz/CMakeLists.txt).
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE= -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DSORTIVO_FUZZ=ON >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$out" -j"${SORTIVO_JOBS:-4}" --target sortivo_fuzz >"$out/build.log" 2>&1 ||
  { cat "$out/build.log" >&2; exit 1; }

status=0
for program in "$out"/tests/fuzz/fuzz_*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  target=$(basename "$program")
  corpus="$out/corpus/$target"
  mkdir -p "$corpus" "$out/findings/$target"
  log="$out/$target.log"
  if (cd "$out/findings/$target" && "$program" -max_total_time="$seconds" -print_final_stats=1 \
        "$corpus" "$here/corpus/$target" >"$log" 2>&1); then
    result=ok
  else
    result=FOUND
    status=1
  fi
  execs=$(grep -m1 'stat::number_of_executed_units' "$log" | awk '{print $2}')
  echo "$target: ${execs:-?} executions in ${seconds}s, $result"
done
exit $status
