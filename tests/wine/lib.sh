# Shell helpers of the Wine tests, prefix.sh and scripts/demo.sh; source it.
#   receive_folder_hex PATH   the messenger's FtReceiveFolder bytes for PATH, as
#                             reg.exe hex: its UTF-16LE units and a NUL unit
#   set_receive_folder PATH   `wine reg add` of that REG_BINARY value (status of reg)
#   clear_receive_folder      removes the value again
#   start_xvfb RUN            an Xvfb on the first free display from :90;
#                             RUN/display holds ":N", RUN/xvfb.pid its process
#   stop_xvfb RUN
#   cscript_of 32|64 ARGS...  the script host of that bitness
#   fail WHAT / checks_done LINE  a script's checks: fail reports one and goes on;
#                             checks_done exits 1 if any failed, else prints LINE
#   own_prefix ROOT NAME [ARCH]  for a test that needs a Wine prefix of its own
#                             (a copy of the template), so that the shared
#                             prefix stays as the fixture made it: WINEPREFIX=
#                             ROOT/NAME/prefix with its own TMPDIR and a
#                             persistent wineserver; all gone at exit. ARCH
#                             (win32, win64) overrides the build's bitness
# Also the plug-in's fixed identifiers and the keys that registration records.

CLSID='{1D03D38B-A04D-416C-AA4F-9571988A5A88}'
IID='{F34713AF-7496-4B50-80D5-CF2AD5D1C68C}'
LIBID='{F84A49A4-0A68-4BE9-B9CD-F19403A64B6B}'
registered_keys=("HKCR\\CLSID\\$CLSID" "HKCR\\Sortivo.Organise" "HKCR\\Interface\\$IID" "HKCR\\TypeLib\\$LIBID")

FT_RECEIVE_KEY='HKCU\Software\Microsoft\MSNMessenger'

receive_folder_hex() {
  printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n'
  printf '0000'
}
set_receive_folder() {
  wine reg add "$FT_RECEIVE_KEY" /v FtReceiveFolder /t REG_BINARY /d "$(receive_folder_hex "$1")" /f \
    </dev/null >/dev/null 2>&1
}
clear_receive_folder() { wine reg delete "$FT_RECEIVE_KEY" /v FtReceiveFolder /f </dev/null >/dev/null 2>&1; }

start_xvfb() {
  local run=$1 n
  mkdir -p "$run"
  for n in $(seq 90 140); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    setsid Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp </dev/null >/dev/null 2>&1 &
    echo $! >"$run/xvfb.pid"
    for _ in $(seq 1 50); do
      if [ -e "/tmp/.X11-unix/X$n" ]; then echo ":$n" >"$run/display"; return 0; fi
      kill -0 "$(cat "$run/xvfb.pid")" 2>/dev/null || break
      sleep 0.1
    done
  done
  return 1
}
stop_xvfb() {
  local run=$1
  if [ -f "$run/xvfb.pid" ]; then
    kill "$(cat "$run/xvfb.pid")" 2>/dev/null || true
    rm -f "$run/xvfb.pid" "$run/display"
  fi
}

# cscript of a bitness: cscript_of 32|64 ARGS... (`wine cscript` is the 32-bit one).
cscript_of() {
  local bits=$1; shift
  if [ "$bits" = 64 ]; then "$(command -v wine64 || echo /usr/lib/wine/wine64)" cscript "$@"; else wine cscript "$@"; fi
}

# The loader for a program of the prefix's own bitness, so that the process
# started is the program itself: the 32-bit loader hands a 64-bit program to
# a process of its own through start.exe, where a signal sent to $! does not
# reach it. "$(wine_loader)" PROGRAM ARGS... &
wine_loader() {
  if [ "${WINEARCH:-win32}" = win64 ]; then command -v wine64 || echo /usr/lib/wine/wine64; else echo wine; fi
}

own_prefix() {
  local root=$1 arch=${3:-} here template
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  own_work=$root/$2
  rm -rf "$own_work"
  mkdir -p "$own_work/tmp"
  WINEARCH="$(cat "$root/winearch" 2>/dev/null || echo win32)"
  template=$root/template
  # A prefix of the other bitness has a template of its own.
  if [ -n "$arch" ] && [ "$arch" != "$WINEARCH" ]; then WINEARCH=$arch template=$root/template-$arch; fi
  export WINEARCH
  "$here/prefix.sh" template "$template" "$WINEARCH" || exit 1
  cp -a "$template" "$own_work/prefix"
  export WINEPREFIX=$own_work/prefix TMPDIR=$own_work/tmp WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p </dev/null >/dev/null 2>&1
  trap 'wineserver -k </dev/null >/dev/null 2>&1; rm -rf "$own_work"' EXIT
}

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
checks_done() {
  if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
  echo "$1"
}
