#!/usr/bin/env bash
# The sources against .clang-format, and clang-tidy's checks of .clang-tidy on
# what the native build compiles (its compile_commands.json). Prints what it
# finds; exits non-zero on any finding.
#
#   scripts/lint.sh [native-build-dir]   (default build/native, configured and built)
#
# Both tools are pinned to version 14, the one Debian 12 ships: another
# version formats some lines otherwise and knows other checks.
set -uo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
jobs=${SORTIVO_JOBS:-$(nproc 2>/dev/null || echo 4)}

# The project's own C++ files, wherever they are checked out (a tarball has no git).
# Every C++ file outside the build folders; rooms is their top folders.
mapfile -t sources < <(find . \( -path ./.git -o -path './build*' \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.h' \) -print | sed 's|^\./||' | sort)
rooms=$(printf '%s\n' "${sources[@]}" | cut -d/ -f1 | sort -u | paste -sd'|')

status=0
echo "--- clang-format: ${#sources[@]} files"
# One line per file that is not laid out as .clang-format says; the first
# lines of what would change with SORTIVO_LINT_VERBOSE=1.
unformatted=0
for f in "${sources[@]}"; do
  if ! clang-format-14 --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f" >&2
    [ -n "${SORTIVO_LINT_VERBOSE:-}" ] && clang-format-14 "$f" | diff -u "$f" - | head -40 >&2
    unformatted=$((unformatted + 1))
  fi
done
if [ $unformatted -gt 0 ]; then
  echo "lint: $unformatted files not formatted; clang-format-14 -i FILE formats one" >&2
  status=1
fi

if [ ! -f "$build/compile_commands.json" ]; then
  echo "lint: $build/compile_commands.json is missing: configure and build $build first" >&2
  exit 1
fi
echo "--- clang-tidy: the sources of $build, $jobs at a time"
start=$(date +%s)
# run-clang-tidy exits non-zero when a check fires (.clang-tidy makes every warning an error).
# Headers: the project's own, not those the build generates.
own="^$PWD/($rooms)/"
if ! run-clang-tidy-14 -p "$build" -j "$jobs" -quiet -header-filter="$own" "$own" \
    >"$build/clang-tidy.log" 2>&1; then
  grep -E 'error:|warning:' -A3 "$build/clang-tidy.log" | grep -v '^clang-tidy-14 ' >&2 ||
    cat "$build/clang-tidy.log" >&2
  echo "lint: clang-tidy found the above (whole log: $build/clang-tidy.log)" >&2
  status=1
fi
echo "--- clang-tidy took $(( $(date +%s) - start )) s"
exit $status
