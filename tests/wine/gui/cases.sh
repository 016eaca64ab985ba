#!/usr/bin/env bash
# Writes one ctest test for each case of a GoogleTest program that runs under
# Wine, from the program's own list (--gtest_list_tests), so that no case can be
# left out of ctest. Run after each link of the program:
#   cases.sh ROOT PROGRAM OUT.cmake NAME-PREFIX LOCKS -- ARGS...
# ROOT is the Wine tests' root (tests/wine/CMakeLists.txt). Each test runs
#   run.sh ROOT PROGRAM --gtest_filter=Suite.case ARGS...
# in the fixture wine_prefix and takes the comma-separated resource LOCKS.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$1 program=$2 out=$3 prefix=$4 locks=$5
shift 5
[ "${1:-}" = -- ] && shift

# A prefix of the program's own (lib.sh), gone again at exit.
. "$here/../lib.sh"
own_prefix "$root" "list-$(basename "$program" .exe)"
unset DISPLAY
status=0
wine "$program" --gtest_list_tests </dev/null >"$own_work/cases.txt" 2>"$own_work/cases.err" || status=$?
if [ $status -ne 0 ]; then
  echo "cases.sh: $program --gtest_list_tests failed with $status" >&2
  cat "$own_work/cases.err" >&2
  exit 1
fi

quote() { printf '[==[%s]==]' "$1"; }
args=""
for a in "$@"; do args+=" $(quote "$a")"; done
tmp=$out.tmp
: >"$tmp"
suite=""
n=0
while IFS= read -r line; do
  line=${line%$'\r'}
  case $line in
    "" | "Running main"*) ;;
    "  "*)
      case=${line#  }
      case=${case%% *}  # a parameterised case carries a comment
      name=$prefix$suite.$case
      echo "add_test($(quote "$name") $(quote "$here/../run.sh") $(quote "$root") $(quote "$program")" \
           "$(quote "--gtest_filter=$suite.$case")$args)" >>"$tmp"
      echo "set_tests_properties($(quote "$name") PROPERTIES FIXTURES_REQUIRED wine_prefix TIMEOUT 300" \
           "RESOURCE_LOCK $(quote "${locks//,/;}"))" >>"$tmp"
      n=$((n + 1))
      ;;
    *.) suite=${line%.} ;;
    *) suite=${line%%.*} ;;  # "Suite.  # TypeParam = ..."
  esac
done <"$own_work/cases.txt"
if [ $n -eq 0 ]; then
  echo "cases.sh: $program lists no cases" >&2
  exit 1
fi
mv "$tmp" "$out"
