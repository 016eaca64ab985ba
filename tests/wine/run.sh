#!/usr/bin/env bash
# Runs one test inside the shared prefix that prefix.sh set up:
#   run.sh ROOT PROGRAM [ARGS...]
# A Windows program (.exe) runs under wine; anything else (a test script) runs
# as it is, with the same environment: WINEPREFIX, TMPDIR, DISPLAY, WINEDEBUG.
set -euo pipefail
root=$1; shift
run=$root/run
if [ ! -d "$run/prefix" ]; then
  echo "run.sh: no prefix at $run/prefix (the wine_prefix fixture sets it up)" >&2
  exit 1
fi
export WINEPREFIX="$run/prefix" TMPDIR="$run/tmp" WINEARCH="$(cat "$root/winearch" 2>/dev/null || echo win32)"
export WINEDEBUG=${SORTIVO_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
[ -f "$run/display" ] && export DISPLAY="$(cat "$run/display")"
wineserver -p </dev/null >/dev/null 2>&1 || true
case $1 in
  *.exe) exec wine "$@" ;;
  *) exec "$@" ;;
esac
