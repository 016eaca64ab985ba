#!/usr/bin/env bash
# SortivoSetup.exe round trip in a prefix of its own: a silent install, the
# object created by its ProgID with one command run through the stand-in host,
# then a silent uninstall. Afterwards no key of the class, the type library or
# the interface is left, the DLL is gone, and the user's rules file stays.
#   installer.sh ROOT SETUP HOST VERSION
set -uo pipefail
root=$1 setup=$2 host=$3 version=$4
. "$(dirname "$0")/own_prefix.sh"
own_prefix "$root" installer
[ -f "$root/run/display" ] && export DISPLAY="$(cat "$root/run/display")"
UNINST='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sortivo'
C=$WINEPREFIX/drive_c
DIR="$C/Program Files/Sortivo"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# The server is persistent (-p), so `wineserver -w` would never return: wait
# for the effect instead, at most 60 s.
wait_until() { local i; for i in $(seq 1 600); do eval "$1" && return 0; sleep 0.1; done; return 1; }
has_key() { wine reg query "$1" >/dev/null 2>&1; }
value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r'; }

cp "$setup" "$C/SortivoSetup.exe"
cp "$host" "$C/sortivo-host.exe"
wine 'C:\SortivoSetup.exe' /S </dev/null >/dev/null 2>&1 || fail "silent install exited with $?"

[ -f "$DIR/FileSortivo.dll" ] || fail "FileSortivo.dll not installed in Program Files\\Sortivo"
[ -f "$DIR/Uninstall.exe" ] || fail "no uninstaller"
for k in "${registered_keys[@]}"; do has_key "$k" || fail "not registered: $k"; done
grep -qF 'C:\Program Files\Sortivo\FileSortivo.dll' <<<"$(wine reg query "HKCR\\CLSID\\$CLSID\\InprocServer32" /ve 2>/dev/null | tr -d '\r')" ||
  fail "InprocServer32 does not name the installed DLL"
grep -qF "$version" <<<"$(value "$UNINST" DisplayVersion)" || fail "Add/Remove Programs entry lacks DisplayVersion $version"
grep -qF 'Uninstall.exe' <<<"$(value "$UNINST" UninstallString)" || fail "Add/Remove Programs entry lacks UninstallString"

# One command through the installed object: an organise run over an empty
# receive folder, which creates the rules file in the plug-in folder.
mkdir -p "$C/Received"
hex=$(printf '%s' 'C:\Received' | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')0000
wine reg add 'HKCU\Software\Microsoft\MSNMessenger' /v FtReceiveFolder /t REG_BINARY /d "$hex" /f >/dev/null 2>&1
out=$(wine 'C:\sortivo-host.exe' --close-windows /srtvfiles 2>&1 | tr -d '\r')
rc=${PIPESTATUS[0]}
grep -qF 'handled, sResult=""' <<<"$out" && [ "$rc" -eq 0 ] || { echo "$out"; fail "the installed object did not run /srtvfiles (exit $rc)"; }
[ -f "$DIR/Organisations.dtb" ] || fail "the run created no rules file in the plug-in folder"

wine "C:\\Program Files\\Sortivo\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "silent uninstall exited with $?"
# The uninstaller runs from a copy of itself and returns at once.
wait_until '[ ! -e "$DIR/Uninstall.exe" ]' || fail "the uninstaller did not finish"

for k in "${registered_keys[@]}"; do has_key "$k" && fail "left behind: $k"; done
has_key "$UNINST" && fail "left behind: $UNINST"
[ -e "$DIR/FileSortivo.dll" ] && fail "FileSortivo.dll still installed"
[ -e "$DIR/Uninstall.exe" ] && fail "Uninstall.exe still there"
[ -f "$DIR/Organisations.dtb" ] || fail "the silent uninstall removed the user's rules"

if [ $failures -ne 0 ]; then echo "$failures installer check(s) failed"; exit 1; fi
echo "installer: installed, registered, ran a command, uninstalled; rules kept"
