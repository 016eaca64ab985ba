#!/usr/bin/env bash
# The script client: set the receive folder with `wine reg add`, run client.vbs
# with cscript and check its lines. Runs inside run.sh (WINEPREFIX is set).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/lib.sh"
folder='C:\Received, by script'
set_receive_folder "$folder" || { echo "FAIL: wine reg add"; exit 1; }
trap clear_receive_folder EXIT
script=$(winepath -w "$here/client.vbs")
# A 64-bit prefix's DLL needs the 64-bit script host.
bits=32; [ "${WINEARCH:-win32}" = win64 ] && bits=64
out=$(cscript_of $bits //nologo "$script" "$folder" 2>&1 | tr -d '\r')
echo "$out"
grep -q '^FAIL' <<<"$out" && exit 1
grep -qx 'VBSCRIPT DONE' <<<"$out" || { echo "FAIL: the script stopped before its end"; exit 1; }
exit 0
