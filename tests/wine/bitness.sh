#!/usr/bin/env bash
# Both bitnesses of FileSortivo.dll registered in one 64-bit prefix: each
# unregistration leaves the other bitness's class creatable by its ProgID, and
# the last one leaves no key in either registry view.
#   bitness.sh ROOT DLL32 DLL64
set -uo pipefail
root=$1 dll32=$2 dll64=$3
. "$(dirname "$0")/lib.sh"
own_prefix "$root" bitness win64
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$WINEPREFIX/drive_c/Sortivo/x64"
cp "$dll32" "$WINEPREFIX/drive_c/Sortivo/FileSortivo.dll"
cp "$dll64" "$WINEPREFIX/drive_c/Sortivo/x64/FileSortivo.dll"
wine64=$(command -v wine64 || echo /usr/lib/wine/wine64)
script=$(winepath -w "$here/create.vbs")

regsvr() {  # 32|64 regsvr32-arguments...
  local bits=$1; shift
  if [ "$bits" = 64 ]; then "$wine64" regsvr32 /s "$@" 'C:\Sortivo\x64\FileSortivo.dll'
  else wine 'C:\windows\syswow64\regsvr32.exe' /s "$@" 'C:\Sortivo\FileSortivo.dll'; fi </dev/null >/dev/null 2>&1 ||
    fail "regsvr32 $* of the $bits-bit DLL exited with $?"
}
creatable() {  # 32|64 what
  local out
  out=$(cscript_of "$1" //nologo "$script" </dev/null 2>/dev/null | tr -d '\r')
  grep -qF 'created photo.jpg' <<<"$out" || fail "$2: CreateObject in a $1-bit client failed"
}

regsvr 32
regsvr 64
creatable 32 "both registered"
creatable 64 "both registered"

regsvr 32 /u
creatable 64 "the 32-bit DLL unregistered"
regsvr 32
regsvr 64 /u
creatable 32 "the 64-bit DLL unregistered"
regsvr 32 /u

for k in "${registered_keys[@]}"; do
  for view in /reg:32 /reg:64; do
    wine reg query "$k" $view >/dev/null 2>&1 && fail "left behind after both unregistrations: $k ($view)"
  done
done

checks_done "bitness: each unregistration left the other bitness working; no key left"
