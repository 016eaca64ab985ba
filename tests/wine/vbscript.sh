#!/usr/bin/env bash
# The script client: set the receive folder with `wine reg add`, run client.vbs
# with cscript and check its lines. Runs inside run.sh (WINEPREFIX is set).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
folder='C:\Received, by script'
hex=$(printf '%s' "$folder" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')0000
wine reg add 'HKCU\Software\Microsoft\MSNMessenger' /v FtReceiveFolder /t REG_BINARY /d "$hex" /f >/dev/null 2>&1 || {
  echo "FAIL: wine reg add"; exit 1; }
trap "wine reg delete 'HKCU\\Software\\Microsoft\\MSNMessenger' /v FtReceiveFolder /f >/dev/null 2>&1" EXIT
script=$(winepath -w "$here/client.vbs")
# `wine cscript` is the 32-bit script host; a 64-bit prefix's DLL needs the 64-bit one.
loader=wine
if [ "${WINEARCH:-win32}" = win64 ]; then loader=$(command -v wine64 || echo /usr/lib/wine/wine64); fi
out=$("$loader" cscript //nologo "$script" "$folder" 2>&1 | tr -d '\r')
echo "$out"
grep -q '^FAIL' <<<"$out" && exit 1
grep -qx 'VBSCRIPT DONE' <<<"$out" || { echo "FAIL: the script stopped before its end"; exit 1; }
exit 0
