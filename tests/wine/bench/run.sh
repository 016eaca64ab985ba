#!/usr/bin/env bash
# Runs the Wine benchmark in a prefix of its own and prints its table.
#   tests/wine/bench/run.sh BUILD-DIR [repetitions]    (BUILD-DIR: the win32 build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
reps=${2:-7}
work=$build/wine-bench
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$work/prefix TMPDIR=$work/tmp
[ -d "$WINEPREFIX" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
rm -rf "$work/prefix" "$work/tmp"
mkdir -p "$TMPDIR"
bash "$here/../prefix.sh" template "$work/template"
cp -a "$work/template" "$WINEPREFIX"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1
mkdir -p "$WINEPREFIX/drive_c/Bench"
cp "$build/tests/wine/bench/sortivo-wine-bench.exe" "$build/tests/wine/bench/sortivo-wine-moveloop.exe" "$build/plugin/sortivo.exe" "$WINEPREFIX/drive_c/Bench/"
wine 'C:\Bench\sortivo-wine-bench.exe' 'C:\BenchWork' "$reps" 'C:\Bench\sortivo.exe' | tr -d '\r'
