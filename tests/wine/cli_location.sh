#!/usr/bin/env bash
# Where sortivo.exe finds the rules file: beside the FileSortivo.dll that the
# class's InprocServer32 names (the user's registration before the machine's,
# as COM resolves it), else beside sortivo.exe; `sortivo rules path` says
# which and why. Runs in a prefix of its own, since it registers the class.
#   cli_location.sh ROOT DLL EXE
set -uo pipefail
root=$1 dll=$2 exe=$3
. "$(dirname "$0")/lib.sh"
own_prefix "$root" cli-location
# The prefix's helper processes start now, holding no pipe of this script.
wineboot </dev/null >/dev/null 2>&1
C=$WINEPREFIX/drive_c
mkdir -p "$C/Tool" "$C/Plug in" "$C/User plug"
cp "$exe" "$C/Tool/sortivo.exe"
cp "$dll" "$C/Plug in/FileSortivo.dll"
cp "$dll" "$C/User plug/FileSortivo.dll"

# `wine reg` is the 32-bit reg.exe; a 64-bit sortivo.exe reads the 64-bit view.
view=(); [ "$WINEARCH" = win64 ] && view=(/reg:64)
user_key="HKCU\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32"
path_is() {  # expected file, expected words of the reason
  local out
  wine 'C:\Tool\sortivo.exe' rules path </dev/null >"$own_work/out" 2>&1
  out=$(tr -d '\r' <"$own_work/out")
  [ "$(head -1 <<<"$out")" = "$1" ] || fail "rules path: expected $1, got: $out"
  grep -qF "$2" <<<"$(sed -n 2p <<<"$out")" || fail "rules path: the reason should say '$2': $out"
}

echo "== not registered: beside sortivo.exe"
path_is 'C:\Tool\Organisations.dtb' 'beside sortivo.exe: FileSortivo.dll is not registered'

echo "== registered for the machine"
wine regsvr32 /s 'C:\Plug in\FileSortivo.dll' </dev/null >/dev/null 2>&1 || fail "regsvr32"
path_is 'C:\Plug in\Organisations.dtb' "beside the registered FileSortivo.dll (HKCR\\CLSID\\$CLSID\\InprocServer32)"
# The rules that sortivo adds are the plug-in's.
wine 'C:\Tool\sortivo.exe' rules add .jpg 'C:\Pictures' </dev/null >/dev/null 2>&1 || fail "rules add"
[ "$(head -c 4 "$C/Plug in/Organisations.dtb" 2>/dev/null)" = .jpg ] || fail "the rule is not in the plug-in's rules file"
[ ! -e "$C/Tool/Organisations.dtb" ] || fail "a rules file beside sortivo.exe was made"

echo "== the user's own registration comes first, expanded"
wine reg add "$user_key" /ve /t REG_EXPAND_SZ /d '%SystemDrive%\User plug\FileSortivo.dll' /f "${view[@]}" \
  </dev/null >/dev/null 2>&1 || fail "reg add"
path_is 'C:\User plug\Organisations.dtb' "beside the registered FileSortivo.dll (HKCU\\Software\\Classes\\CLSID\\$CLSID"

echo "== a registration whose DLL is gone: beside sortivo.exe, and why"
rm "$C/User plug/FileSortivo.dll"
path_is 'C:\Tool\Organisations.dtb' 'beside sortivo.exe: the registered FileSortivo.dll (C:\User plug\FileSortivo.dll, HKCU\Software\Classes) does not exist'

echo "== --rules wins"
wine 'C:\Tool\sortivo.exe' rules path --rules 'D:\mine.dtb' </dev/null >"$own_work/out" 2>&1
[ "$(tr -d '\r' <"$own_work/out")" = $'D:\\mine.dtb\ngiven by --rules (the file does not exist yet)' ] ||
  fail "--rules: $(cat "$own_work/out")"

checks_done "sortivo.exe rules location: all checks passed"
