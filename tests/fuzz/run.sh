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

logic=(platform/error.cpp platform/files.cpp platform/value.cpp
       platform/portable/backend.cpp platform/portable/objects.cpp platform/portable/text.cpp
       organise/lookup.cpp organise/match.cpp organise/plan.cpp organise/run.cpp
       rules/organisation.cpp rules/rulesfile.cpp
       tests/support/test_platform.cpp)
flags=(-std=c++17 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I"$root")

status=0
for target in fuzz_record fuzz_lookup fuzz_match; do
  (cd "$root" && clang++ "${flags[@]}" "${logic[@]}" "$here/$target.cpp" -o "$out/$target")
  corpus="$out/corpus/$target"
  mkdir -p "$corpus" "$out/findings/$target"
  log="$out/$target.log"
  if (cd "$out/findings/$target" && "$out/$target" -max_total_time="$seconds" -print_final_stats=1 \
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
