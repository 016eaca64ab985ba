#!/usr/bin/env bash
# The tests, on a fresh Debian machine as on a developer's: installs what is
# missing, then builds and runs
#   - the portable logic natively (build/native), with its man page and
#     completions against --help and its Debian package installed into a
#     throwaway root (tests/native/docs.sh, package.sh), and again with
#     AddressSanitizer and UndefinedBehaviorSanitizer (build/native-asan) and
#     with ThreadSanitizer (build/native-tsan);
#   - the sources against .clang-format, and clang-tidy's checks on what the
#     native build compiles (scripts/lint.sh);
#   - FileSortivo.dll, the stand-in host and the tests under Wine (build/win32);
#   - the 64-bit FileSortivo.dll and its COM-face tests in a 64-bit prefix (build/win64);
#   - the fuzz targets, for a bounded time each (build/fuzz).
# Exits non-zero when any build or test fails.
set -uo pipefail
cd "$(dirname "$0")/.."
jobs=${SORTIVO_JOBS:-$(nproc 2>/dev/null || echo 4)}

bash scripts/install-deps.sh || { echo "test.sh: installing the dependencies failed" >&2; exit 1; }

declare -a summary
status=0
suite() {  # name, build dir, cmake options...
  local name=$1 dir=$2
  shift 2
  echo "=== $name: configure and build in $dir"
  mkdir -p "$dir"
  if ! cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release "$@" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log"
    summary+=("$name: configure FAILED")
    status=1
    return
  fi
  if ! cmake --build "$dir" -j"$jobs"; then
    summary+=("$name: build FAILED")
    status=1
    return
  fi
  echo "=== $name: ctest"
  local log=$dir/ctest-summary.txt
  (cd "$dir" && ctest --output-on-failure -j"$jobs" ${CTEST_FILTER:+-R "$CTEST_FILTER"}) 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  summary+=("$name: $(grep -E 'tests passed|No tests were found' "$log" | tail -1)")
  [ "$rc" -eq 0 ] || status=1
}

mkdir -p build
suite native build/native
echo "=== lint: clang-format and clang-tidy"
if bash scripts/lint.sh build/native; then
  summary+=("lint: clean")
else
  summary+=("lint: FAILED")
  status=1
fi
suite native-asan build/native-asan -DSORTIVO_SANITIZE=ON
suite native-tsan build/native-tsan -DSORTIVO_TSAN=ON
# The 64-bit DLL in a 64-bit prefix: its COM face, the lookup, threads and a host that lets go, and its hardening; the 64-bit sortivo.exe, its watch included.
CTEST_FILTER='^wine_prefix|^pe\.Hardening$|^wine\.(Registration|TypeLibrary|ErrorInfo|Server|Members|Lookup|VBScript|Apartments|CliRules|CliLocation|CliWatch|Concurrency|Lifetime)$' \
  suite win64 build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake
# The 32-bit DLL and everything under Wine; its installer carries both DLLs.
suite win32 build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DSORTIVO_DLL64="$PWD/build/win64/plugin/FileSortivo.dll"

# The fuzz targets, each for a bounded time under ASan and UBSan.
echo "=== fuzz: ${SORTIVO_FUZZ_SECONDS:-60} s per target"
if SORTIVO_FUZZ_BUILD=$PWD/build/fuzz bash tests/fuzz/run.sh "${SORTIVO_FUZZ_SECONDS:-60}" | tee build/fuzz-summary.txt; then
  summary+=("fuzz: $(paste -sd';' build/fuzz-summary.txt)")
else
  summary+=("fuzz: FAILED: $(paste -sd';' build/fuzz-summary.txt)")
  status=1
fi

echo
echo "=== summary"
for line in "${summary[@]}"; do echo "  $line"; done
[ $status -eq 0 ] && echo "ALL PASSED" || echo "FAILURES"
exit $status
