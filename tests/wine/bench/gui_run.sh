#!/usr/bin/env bash
# Runs the Options-window benchmark in a prefix of its own (Xvfb, the DLL
# registered in C:\Sortivo) and prints its tables.
#   tests/wine/bench/gui_run.sh BUILD-DIR [bench arguments...]    (BUILD-DIR: the win32 build)
# e.g. gui_run.sh build/win32 --reps 3   or   gui_run.sh build/win32 --add-remove-up-to 1000 10 100 1000
# (SORTIVO_BENCH_THEME=classic: see below)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
shift
root=${SORTIVO_BENCH_ROOT:-$build/wine-gui-bench}  # where its prefix lives
mkdir -p "$root"
cp "$build/wine/winearch" "$root/winearch" 2>/dev/null || echo win32 >"$root/winearch"
trap 'bash "$here/../prefix.sh" cleanup "$root" >/dev/null 2>&1 || true' EXIT
bash "$here/../prefix.sh" setup "$root" "$build/plugin/FileSortivo.dll" \
  "$build/tests/wine/bench/sortivo-wine-gui-bench.exe" >/dev/null
# SORTIVO_BENCH_THEME=classic turns Wine's own visual style (Light, on by
# default) off in the prefix: the same window drawn without it.
if [ "${SORTIVO_BENCH_THEME:-}" = classic ]; then
  bash "$here/../run.sh" "$root" reg.exe add 'HKCU\Software\Microsoft\Windows\CurrentVersion\ThemeManager' \
    /v ThemeActive /d 0 /f >/dev/null
fi
bash "$here/../run.sh" "$root" 'C:\Sortivo\sortivo-wine-gui-bench.exe' 'C:\Sortivo' 'C:\GuiBench' "$@" 2> >(grep -v "Read access denied for device" >&2) | tr -d '\r'
