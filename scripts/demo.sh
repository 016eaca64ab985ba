#!/usr/bin/env bash
# The plug-in in a stand-in messenger host, on a fresh Debian machine:
# installs what is missing, builds FileSortivo.dll (build/win32), makes a new
# 32-bit Wine prefix (build/demo/prefix), registers the DLL there with
# regsvr32, points the messenger's receive-folder setting at a demo folder
# with a few files and rules, and starts the stand-in host.
#
#   bash scripts/demo.sh                 interactive: type /srtvfiles, /srtvopts, /srtvabout
#                                        (the tour of all three when stdin is no terminal)
#   bash scripts/demo.sh /srtvfiles ...  run these command words and exit
#
# Without a DISPLAY the windows go to a private Xvfb; the host saves a
# screenshot of each one in build/demo/screenshots, then closes it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
. tests/wine/lib.sh
jobs=$(nproc 2>/dev/null || echo 4)

bash scripts/install-deps.sh
echo "[demo] building FileSortivo.dll and the stand-in host in build/win32"
cmake -S . -B build/win32 --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/win32 -j"$jobs" --target FileSortivo sortivo-host sortivo-rules >/dev/null

demo=$root/build/demo
export WINEPREFIX=$demo/prefix WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" TMPDIR=$demo/tmp
if [ -d "$WINEPREFIX" ]; then wineserver -k </dev/null >/dev/null 2>&1 || true; fi
shots=$demo/screenshots
rm -rf "$WINEPREFIX" "$TMPDIR" "$shots"
mkdir -p "$TMPDIR"
echo "[demo] new 32-bit Wine prefix in build/demo/prefix"
bash tests/wine/prefix.sh template "$demo/template"
cp -a "$demo/template" "$WINEPREFIX"

host_flags=()
headless=
if [ -z "${DISPLAY:-}" ]; then
  headless=$demo/xvfb
  start_xvfb "$headless" || { echo "[demo] could not start Xvfb" >&2; exit 1; }
  DISPLAY=$(cat "$headless/display")
  export DISPLAY
  echo "[demo] no DISPLAY: windows go to Xvfb $DISPLAY; each is saved as a screenshot, then closed"
fi
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  [ -z "$headless" ] || stop_xvfb "$headless"
}
trap cleanup EXIT
wineserver -p </dev/null >/dev/null 2>&1
if [ -n "$headless" ]; then
  mkdir -p "$shots"
  host_flags+=(--close-windows --screenshots "$(winepath -w "$shots" 2>/dev/null)")
fi

C=$WINEPREFIX/drive_c
mkdir -p "$C/Sortivo"
cp build/win32/plugin/FileSortivo.dll build/win32/host/sortivo-host.exe build/win32/tests/wine/sortivo-rules.exe "$C/Sortivo/"
echo "[demo] regsvr32 C:\\Sortivo\\FileSortivo.dll"
wine regsvr32 /s 'C:\Sortivo\FileSortivo.dll' </dev/null >/dev/null 2>&1

folder='C:\Demo\My Received Files'
mkdir -p "$C/Demo/My Received Files" "$C/Demo/Text" "$C/Demo/Pictures"
for f in notes.txt Report.TXT holiday.jpg cat.JPG song.mp3; do echo "$f" >"$C/Demo/My Received Files/$f"; done
set_receive_folder "$folder"
wine 'C:\Sortivo\sortivo-rules.exe' append '.txt' 'C:\Demo\Text' </dev/null >/dev/null 2>&1
wine 'C:\Sortivo\sortivo-rules.exe' append '.jpg' 'C:\Demo\Pictures' </dev/null >/dev/null 2>&1
echo "[demo] receive folder: $folder  ($(ls "$C/Demo/My Received Files" | tr '\n' ' '))"
echo "[demo] rules: .txt -> C:\\Demo\\Text, .jpg -> C:\\Demo\\Pictures  (change them with /srtvopts)"
echo "[demo] on disk: $C/Demo"
echo

commands=("$@")
# Nobody to type (a pipe, a CI job, </dev/null): the tour of all three commands.
if [ ${#commands[@]} -eq 0 ] && [ ! -t 0 ]; then
  commands=(/srtvfiles /srtvopts /srtvabout)
  echo "[demo] stdin is not a terminal: the tour, ${commands[*]}"
fi

set +e
# From the demo folder: the Options window's folder list opens there.
(cd "$C/Demo" && wine 'C:\Sortivo\sortivo-host.exe' "${host_flags[@]}" "${commands[@]}")
rc=$?
set -e
echo
echo "[demo] after the host: $(cd "$C/Demo" && find . -type f | sort | tr '\n' ' ')"
if [ -n "$headless" ]; then
  if [ -n "$(ls -A "$shots" 2>/dev/null)" ]; then
    echo "[demo] screenshots of the windows, on this machine:"
    for f in "$shots"/*.png; do echo "         $f"; done
  else
    echo "[demo] no window was shown, so no screenshots in $shots"
  fi
fi
exit $rc
