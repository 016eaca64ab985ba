#!/usr/bin/env bash
# SortivoSetup.exe in a prefix of its own, run as a user without elevation:
#   - onto a folder that holds another program's files it refuses, and leaves
#     those files as they were;
#   - when registration fails, it leaves no file and no key behind;
#   - a silent install puts FileSortivo.dll and sortivo.exe (on 64-bit Windows
#     also the 64-bit pair, in x64\) into %LOCALAPPDATA%\Programs\Sortivo,
#     where each sortivo.exe finds the rules file of its DLL, and registers it
#     under HKCU\Software\Classes, with no key under HKLM; in the 32-bit prefix
#     the object is created by its ProgID and runs a command through the
#     stand-in host; installing again over its own installation works;
#   - the silent uninstall removes every key and file but the user's rules.
#   installer.sh ROOT SETUP HOST VERSION VOLATILE_KEY ARCH
set -uo pipefail
root=$1 setup=$2 host=$3 version=$4 volatile=$5 arch=$6
. "$(dirname "$0")/lib.sh"
own_prefix "$root" "installer-$arch" "$arch"
[ -f "$root/run/display" ] && export DISPLAY="$(cat "$root/run/display")"
UNINST='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sortivo'
C=$WINEPREFIX/drive_c
# The server is persistent (-p), so `wineserver -w` would never return: wait
# for the effect instead, at most 60 s.
wait_until() { local i; for i in $(seq 1 600); do eval "$1" && return 0; sleep 0.1; done; return 1; }
views=(/reg:32); [ "$arch" = win64 ] && views=(/reg:32 /reg:64)
has_key() { wine reg query "$@" >/dev/null 2>&1; }
value() { wine reg query "$1" "${@:3}" $([ -z "$2" ] && echo /ve || echo /v "$2") 2>/dev/null | tr -d '\r'; }
expect_value() {  # key value-name(or "") expected [view]
  grep -qF "$3" <<<"$(value "$1" "$2" "${@:4}")" || fail "$1 [${2:-default}] ${4:-} should name $3"
}
user_keys=("${registered_keys[@]/#HKCR/HKCU\\Software\\Classes}")
machine_keys=("${registered_keys[@]/#HKCR/HKLM\\Software\\Classes}")
no_key_left() {  # when
  local k v
  for k in "${user_keys[@]}" "${machine_keys[@]}" "$UNINST" 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sortivo'; do
    for v in "${views[@]}"; do has_key "$k" "$v" && fail "$1: key left behind: $k ($v)"; done
  done
}
setup() { wine 'C:\SortivoSetup.exe' /S "$@" </dev/null >/dev/null 2>&1; }

cp "$setup" "$C/SortivoSetup.exe"
cp "$host" "$C/sortivo-host.exe"
cp "$volatile" "$C/volatile-key.exe"
LOCAL=$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')
DIR_W="$LOCAL\\Programs\\Sortivo"
DIR=$(winepath -u "$DIR_W" 2>/dev/null)
[ -n "$LOCAL" ] && [ -n "$DIR" ] || { echo "FAIL: no %LOCALAPPDATA% in the prefix"; exit 1; }

# A folder of another program: refused, and its files stay as they were.
mkdir -p "$C/Other"
printf 'theirs' >"$C/Other/Uninstall.exe"
setup '/D=C:\Other' && fail "the install into a folder of another program succeeded"
[ "$(cat "$C/Other/Uninstall.exe")" = theirs ] || fail "the install replaced another program's Uninstall.exe"
[ -e "$C/Other/FileSortivo.dll" ] && fail "the refused install wrote FileSortivo.dll"
no_key_left "the refused install"

# A registration that fails (no lasting key can be made beneath a volatile
# one) takes the installation back out.
wine reg add 'HKCU\Software\Classes\TypeLib' /f >/dev/null 2>&1
wine 'C:\volatile-key.exe' "Software\\Classes\\TypeLib\\$LIBID" </dev/null >/dev/null 2>&1 || fail "no volatile key"
setup && fail "the install succeeded although registration failed"
[ -e "$DIR" ] && fail "the failed install left $(ls -R "$DIR" | tr '\n' ' ')"
wine reg delete "HKCU\\Software\\Classes\\TypeLib\\$LIBID" /f >/dev/null 2>&1
no_key_left "the failed install"

# The install for the current user.
setup || fail "silent install exited with $?"
[ -f "$DIR/FileSortivo.dll" ] || fail "FileSortivo.dll not installed in $DIR_W"
[ -f "$DIR/sortivo.exe" ] || fail "sortivo.exe not installed beside FileSortivo.dll"
[ -f "$DIR/Uninstall.exe" ] || fail "no uninstaller"
for k in "${machine_keys[@]}"; do for v in "${views[@]}"; do has_key "$k" "$v" && fail "registered for the machine: $k ($v)"; done; done
for k in "${user_keys[@]}"; do has_key "$k" || fail "not registered for the user: $k"; done
expect_value "HKCU\\Software\\Classes\\TypeLib\\$LIBID\\1.0\\0\\win32" "" "$DIR_W\\FileSortivo.dll"
if [ "$arch" = win64 ]; then
  [ -f "$DIR/x64/FileSortivo.dll" ] || fail "the 64-bit FileSortivo.dll not installed in x64"
  expect_value "HKCU\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" "" "$DIR_W\\x64\\FileSortivo.dll" /reg:64
  expect_value "HKCU\\Software\\Classes\\TypeLib\\$LIBID\\1.0\\0\\win64" "" "$DIR_W\\x64\\FileSortivo.dll"
else
  expect_value "HKCU\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" "" "$DIR_W\\FileSortivo.dll"
fi
# sortivo.exe finds the rules file beside the DLL of its own bitness, through
# the user's registration. On 64-bit Windows a 32-bit process reads the
# redirected 32-bit view of HKCU\Software\Classes\CLSID; Wine 8 keeps one
# view of that key for both, so there only the 64-bit sortivo.exe is checked.
tools=("$DIR_W"); [ "$arch" = win64 ] && tools=("$DIR_W\\x64")
for t in "${tools[@]}"; do
  wine "$t\\sortivo.exe" rules path </dev/null >"$C/path.txt" 2>&1 || fail "$t\\sortivo.exe rules path exited with $?"
  [ "$(tr -d '\r' <"$C/path.txt" | head -1)" = "$t\\Organisations.dtb" ] &&
    grep -qF 'beside the registered FileSortivo.dll (HKCU\Software\Classes' "$C/path.txt" ||
    fail "$t\\sortivo.exe uses another rules file: $(cat "$C/path.txt")"
done
expect_value "$UNINST" DisplayVersion "$version"
expect_value "$UNINST" UninstallString 'Uninstall.exe'

if [ "$arch" = win32 ]; then
  # One command through the installed object: an organise run over an empty
  # receive folder, which creates the rules file in the plug-in folder.
  # Wine's COM reads only the machine's classes, where Windows merges the
  # user's into HKCR; so for this step the user's keys are shown to Wine there.
  for k in "${user_keys[@]}"; do
    wine reg export "$k" 'C:\key.reg' /y >/dev/null 2>&1 || fail "reg export $k"
    iconv -f UTF-16LE -t UTF-8 "$C/key.reg" | sed 's/^\[HKEY_CURRENT_USER\\Software\\Classes/[HKEY_LOCAL_MACHINE\\Software\\Classes/' |
      iconv -f UTF-8 -t UTF-16LE >"$C/machine.reg"
    wine reg import 'C:\machine.reg' >/dev/null 2>&1 || fail "reg import of $k"
  done
  mkdir -p "$C/Received"
  set_receive_folder 'C:\Received'
  out=$(wine 'C:\sortivo-host.exe' --close-windows /srtvfiles 2>&1 | tr -d '\r')
  rc=${PIPESTATUS[0]}
  grep -qF 'handled, sResult=""' <<<"$out" && [ "$rc" -eq 0 ] || { echo "$out"; fail "the installed object did not run /srtvfiles (exit $rc)"; }
  [ -f "$DIR/Organisations.dtb" ] || fail "the run created no rules file in the plug-in folder"
  for k in "${machine_keys[@]}"; do wine reg delete "$k" /f >/dev/null 2>&1; done
fi

# Installing again over its own installation is no foreign folder, and keeps the rules.
setup || fail "installing again over its own installation exited with $?"
[ -f "$DIR/FileSortivo.dll" ] || fail "the second install left no FileSortivo.dll"
if [ "$arch" = win32 ]; then [ -f "$DIR/Organisations.dtb" ] || fail "the second install removed the user's rules"; fi

wine "$DIR_W\\Uninstall.exe" /S </dev/null >/dev/null 2>&1 || fail "silent uninstall exited with $?"
# The uninstaller runs from a copy of itself and returns at once.
wait_until '[ ! -e "$DIR/Uninstall.exe" ]' || fail "the uninstaller did not finish"
no_key_left "the uninstall"
[ -e "$DIR/FileSortivo.dll" ] && fail "FileSortivo.dll still installed"
[ -e "$DIR/sortivo.exe" ] && fail "sortivo.exe still installed"
[ -e "$DIR/x64" ] && fail "the x64 folder is still there"
if [ "$arch" = win32 ]; then
  [ -f "$DIR/Organisations.dtb" ] || fail "the silent uninstall removed the user's rules"
else
  [ -e "$DIR" ] && fail "the uninstall left $DIR"
fi

checks_done "installer ($arch): refused a foreign folder, undid a failed registration, installed for the user, uninstalled"
