#!/usr/bin/env bash
# The Wine prefix that the tests under Wine share.
#   prefix.sh setup ROOT FILE...   fresh prefix ROOT/run/prefix (a copy of a
#                                  template made once), Xvfb, a running
#                                  wineserver, FILE... installed in C:\Sortivo
#                                  and C:\Sortivo\FileSortivo.dll registered
#   prefix.sh cleanup ROOT         stops the wineserver and Xvfb
#   prefix.sh template DIR [ARCH]  only makes a prefix at DIR (used for copies),
#                                  of the build's bitness or ARCH
set -euo pipefail

export WINEDEBUG=${SORTIVO_WINEDEBUG:--all} WINEDLLOVERRIDES="mscoree,mshtml="
# The prefix's bitness follows the build: CMake writes it to ROOT/winearch.
winearch() { cat "$1/winearch" 2>/dev/null || echo win32; }
case ${1:-} in
  setup | cleanup) WINEARCH=$(winearch "$2") ;;
  template) WINEARCH=${3:-$(winearch "$(dirname "$2")")} ;;
esac
export WINEARCH

quiet() { "$@" </dev/null >/dev/null 2>&1; }
. "$(dirname "$0")/lib.sh"

make_template() {
  local dir=$1
  [ -f "$dir/.sortivo-ready" ] && return 0
  # Two tests may ask for the same template at once: one makes it.
  exec 8>"$dir.lock"
  flock 8
  [ -f "$dir/.sortivo-ready" ] && return 0
  rm -rf "$dir" "$dir.tmp"
  mkdir -p "$dir.tmp"
  (
    export WINEPREFIX="$dir.tmp" TMPDIR="$dir.tmp.t"
    mkdir -p "$TMPDIR"
    quiet wineboot -i
    # No window manager under Xvfb: unmanaged windows close at once.
    quiet wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f
    quiet wineserver -w
    if [ -f /usr/share/wine/fonts/marlett.ttf ]; then
      cp /usr/share/wine/fonts/marlett.ttf "$WINEPREFIX/drive_c/windows/Fonts/"
    fi
    rm -rf "$TMPDIR"
  )
  mv "$dir.tmp" "$dir"
  touch "$dir/.sortivo-ready"
}

case ${1:-} in
template)
  make_template "$2"
  ;;
setup)
  root=$2; shift 2
  run=$root/run
  if [ -d "$run" ]; then
    [ -d "$run/prefix" ] && WINEPREFIX="$run/prefix" TMPDIR="$run/tmp" quiet wineserver -k || true
    stop_xvfb "$run"
    rm -rf "$run"
  fi
  make_template "$root/template"
  mkdir -p "$run/tmp"
  cp -a "$root/template" "$run/prefix"
  start_xvfb "$run" || { echo "prefix.sh: could not start Xvfb" >&2; exit 1; }
  export WINEPREFIX="$run/prefix" TMPDIR="$run/tmp" DISPLAY="$(cat "$run/display")"
  # Born with stdio on /dev/null, the server and the helper processes of the
  # prefix never hold the pipes of a test.
  quiet wineserver -p
  quiet wineboot
  mkdir -p "$WINEPREFIX/drive_c/Sortivo"
  for f in "$@"; do cp "$f" "$WINEPREFIX/drive_c/Sortivo/"; done
  wine regsvr32 /s 'C:\Sortivo\FileSortivo.dll' </dev/null >/dev/null 2>&1 || {
    echo "prefix.sh: regsvr32 failed with $?" >&2; exit 1; }
  echo "prefix ready: $WINEPREFIX, DISPLAY=$DISPLAY"
  ;;
cleanup)
  run=$2/run
  [ -d "$run/prefix" ] && WINEPREFIX="$run/prefix" TMPDIR="$run/tmp" quiet wineserver -k || true
  stop_xvfb "$run"
  ;;
*)
  echo "usage: prefix.sh setup ROOT FILE... | cleanup ROOT | template DIR" >&2
  exit 2
  ;;
esac
