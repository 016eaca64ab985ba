#!/usr/bin/env bash
# SortivoSetup.exe in a fresh prefix of its own, run as a user without
# elevation, through the journey of a user: install, add a rule and run,
# update while the messenger runs, uninstall keeping the rules, reinstall.
# At each step it checks the files, the registration, the Apps entry and PATH:
#   - onto a folder of another program, or a second folder, it refuses;
#   - a failed registration leaves nothing behind; a failed update leaves the
#     earlier installation exactly as it was (files, keys, PATH);
#   - files in use (the host holds the DLL): the silent installer and
#     uninstaller exit with 3 and change nothing;
#   - it registers for the user and, under Wine, also under
#     HKLM\Software\Classes, where the host finds the object without help;
#   - PATH gains the install folder(s) and loses exactly them again, byte for
#     byte (a REG_EXPAND_SZ with %VAR% entries; a PATH too long to edit is
#     left alone);
#   - a folder that holds only kept rules is reused, with its rules; the
#     uninstall's /REMOVERULES takes rules of both bitnesses and journals;
#   - an earlier per-machine installation's rules are copied over once;
#   - /WATCH: the log-on entry runs sortivo watch without a console window;
#     an update and the uninstall stop the running watcher first and succeed,
#     the update starts it again, the uninstall removes exactly that entry.
#   installer.sh ROOT SETUP HOST VERSION VOLATILE_KEY ARCH
set -uo pipefail
root=$1 setup=$2 host=$3 version=$4 volatile=$5 arch=$6
. "$(dirname "$0")/lib.sh"
own_prefix "$root" "installer-$arch" "$arch"
[ -f "$root/run/display" ] && export DISPLAY="$(cat "$root/run/display")"
UNINST='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Sortivo'
C=$WINEPREFIX/drive_c
W=$own_work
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
export_key() {  # key [view]: the key as reg export writes it, or nothing
  wine reg export "$1" 'C:\export.reg' /y "${@:2}" </dev/null >/dev/null 2>&1 && iconv -f UTF-16LE -t UTF-8 "$C/export.reg"
  rm -f "$C/export.reg"
}
# Everything of the installation: its files with their sums, its keys in each
# view, the Apps entry and the user's environment (PATH).
snapshot() {
  local k v
  [ -d "$DIR" ] && (cd "$DIR" && find . -type f | LC_ALL=C sort | xargs -r -d '\n' md5sum)
  for k in "${user_keys[@]}" "${machine_keys[@]}" "$UNINST"; do
    for v in "${views[@]}"; do echo "== $k $v"; export_key "$k" "$v"; done
  done
  echo "== environment"; export_key 'HKCU\Environment'
}
path_value() { value 'HKCU\Environment' Path | sed -n 's/^ *Path *REG_[A-Z_]* *//p'; }
path_type() { value 'HKCU\Environment' Path | sed -n 's/^ *Path *\(REG_[A-Z_]*\).*/\1/p'; }
# The stand-in host, holding the DLL loaded until host_quit.
host_start() {
  rm -f "$W/host.in" && mkfifo "$W/host.in"
  wine 'C:\sortivo-host.exe' <"$W/host.in" >"$W/host.out" 2>&1 &
  host_pid=$!
  exec 7>"$W/host.in"
  wait_until 'grep -q "conversation>" "$W/host.out"' || fail "the host did not start: $(cat "$W/host.out")"
  grep -qF '[host] Initialize: ok' "$W/host.out" || fail "the host could not use the installed object: $(tr -d '\r' <"$W/host.out")"
}
host_quit() { echo quit >&7; exec 7>&-; wait "$host_pid"; }
tool() { wine "$DIR_W\\${TOOL_SUB}sortivo.exe" "$@" </dev/null 2>&1 | tr -d '\r'; }
rules_of() {  # the rules list of the installation's own tool(s)
  local sub
  for sub in "${tool_subs[@]}"; do
    wine "$DIR_W\\${sub}sortivo.exe" rules list --rules "$DIR_W\\${sub}Organisations.dtb" </dev/null 2>&1 | tr -d '\r'
  done
}
expect_installed() {  # when
  local k
  [ -f "$DIR/FileSortivo.dll" ] && [ -f "$DIR/sortivo.exe" ] && [ -f "$DIR/Uninstall.exe" ] ||
    fail "$1: FileSortivo.dll, sortivo.exe or Uninstall.exe missing in $DIR_W"
  for k in "${user_keys[@]}" "${machine_keys[@]}"; do has_key "$k" || fail "$1: not registered: $k"; done
  expect_value "HKCU\\Software\\Classes\\TypeLib\\$LIBID\\1.0\\0\\win32" "" "$DIR_W\\FileSortivo.dll"
  expect_value "HKLM\\Software\\Classes\\TypeLib\\$LIBID\\1.0\\0\\win32" "" "$DIR_W\\FileSortivo.dll"
  if [ "$arch" = win64 ]; then
    [ -f "$DIR/x64/FileSortivo.dll" ] && [ -f "$DIR/x64/sortivo.exe" ] || fail "$1: the 64-bit pair is not in x64"
    expect_value "HKCU\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" "" "$DIR_W\\x64\\FileSortivo.dll" /reg:64
    expect_value "HKLM\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" "" "$DIR_W\\x64\\FileSortivo.dll" /reg:64
    expect_value "HKLM\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" "" "$DIR_W\\FileSortivo.dll" /reg:32
  else
    expect_value "HKCU\\Software\\Classes\\CLSID\\$CLSID\\InprocServer32" "" "$DIR_W\\FileSortivo.dll"
  fi
  expect_value "$UNINST" DisplayVersion "$version"
  expect_value "$UNINST" InstallLocation "$DIR_W"
  expect_value "$UNINST" UninstallString "$DIR_W\\Uninstall.exe"
}
uninstall() {  # [options]: silent, from the uninstaller's own copy
  wine "$DIR_W\\Uninstall.exe" /S "$@" </dev/null >/dev/null 2>&1 || fail "silent uninstall exited with $?"
  wait_until '[ ! -e "$DIR/Uninstall.exe" ]' || fail "the uninstaller did not finish"
  wait_until '! has_key "$UNINST"' || true
}

cp "$setup" "$C/SortivoSetup.exe"
cp "$host" "$C/sortivo-host.exe"
cp "$volatile" "$C/volatile-key.exe"
LOCAL=$(wine cmd /c 'echo %LOCALAPPDATA%' </dev/null 2>/dev/null | tr -d '\r')
DIR_W="$LOCAL\\Programs\\Sortivo"
DIR=$(winepath -u "$DIR_W" 2>/dev/null)
[ -n "$LOCAL" ] && [ -n "$DIR" ] || { echo "FAIL: no %LOCALAPPDATA% in the prefix"; exit 1; }
ours="$DIR_W"; tool_subs=("")
[ "$arch" = win64 ] && ours="$DIR_W\\x64;$DIR_W" tool_subs=("" 'x64\')

# A folder of another program: refused, and its files stay as they were.
mkdir -p "$C/Other"
printf 'theirs' >"$C/Other/Uninstall.exe"
setup '/D=C:\Other'; rc=$?
[ "$rc" -eq 2 ] || fail "the install into a folder of another program exited with $rc, not 2"
[ "$(cat "$C/Other/Uninstall.exe")" = theirs ] || fail "the install replaced another program's Uninstall.exe"
[ -e "$C/Other/FileSortivo.dll" ] && fail "the refused install wrote FileSortivo.dll"
no_key_left "the refused install"

# A registration that fails (no lasting key can be made beneath a volatile
# one) takes the installation back out.
wine reg add 'HKCU\Software\Classes\TypeLib' /f >/dev/null 2>&1
wine 'C:\volatile-key.exe' "Software\\Classes\\TypeLib\\$LIBID" </dev/null >/dev/null 2>&1 || fail "no volatile key"
setup; rc=$?
[ "$rc" -eq 2 ] || fail "the install whose registration failed exited with $rc, not 2"
[ -e "$DIR" ] && fail "the failed install left $(ls -R "$DIR" | tr '\n' ' ')"
wine reg delete "HKCU\\Software\\Classes\\TypeLib\\$LIBID" /f >/dev/null 2>&1
no_key_left "the failed install"

# The user's PATH before: a REG_EXPAND_SZ with a %VAR% entry.
wine reg add 'HKCU\Environment' /v Path /t REG_EXPAND_SZ /d '%USERPROFILE%\bin;C:\Tools' /f >/dev/null 2>&1
env_before=$(export_key 'HKCU\Environment')

# The install for the current user.
setup || fail "silent install exited with $?"
expect_installed "the install"
[ "$(path_value)" = "%USERPROFILE%\\bin;C:\\Tools;$ours" ] || fail "PATH after the install: $(path_value)"
[ "$(path_type)" = REG_EXPAND_SZ ] || fail "PATH's type became $(path_type)"
[ "$(wine cmd /c sortivo --version </dev/null 2>/dev/null | tr -d '\r')" = "sortivo $version" ] ||
  fail "sortivo on the new PATH: $(wine cmd /c sortivo --version </dev/null 2>&1)"
# sortivo.exe finds the rules file beside the DLL of its own bitness. On
# 64-bit Windows a 32-bit process reads the redirected 32-bit view of
# HKCU\Software\Classes\CLSID; Wine 8 keeps one view of that key for both, so
# there only the 64-bit sortivo.exe is checked.
TOOL_SUB=""; [ "$arch" = win64 ] && TOOL_SUB='x64\'
[ "$(tool rules path | head -1)" = "$DIR_W\\${TOOL_SUB}Organisations.dtb" ] || fail "sortivo.exe uses another rules file: $(tool rules path)"

# The object works through the stand-in host with nothing but the installer's registration.
mkdir -p "$C/Received" "$C/Pictures"
set_receive_folder 'C:\Received'
out=$(wine 'C:\sortivo-host.exe' --close-windows /srtvfiles 2>&1 | tr -d '\r')
rc=${PIPESTATUS[0]}
grep -qF 'handled, sResult=""' <<<"$out" && [ "$rc" -eq 0 ] || { echo "$out"; fail "the installed object did not run /srtvfiles (exit $rc)"; }

# A rule for each bitness's tool (through sortivo.exe rules add), and a run
# that leaves a journal.
for sub in "${tool_subs[@]}"; do
  wine "$DIR_W\\${sub}sortivo.exe" rules add --rules "$DIR_W\\${sub}Organisations.dtb" .jpg 'C:\Pictures' </dev/null >/dev/null 2>&1 ||
    fail "rules add (${sub:-32-bit}) exited with $?"
done
printf 'jpeg' >"$C/Received/a.jpg"
tool run 'C:\Received' >/dev/null || fail "sortivo run exited with $?"
[ -f "$C/Pictures/a.jpg" ] || fail "the run did not move a.jpg"
ls "$DIR/${TOOL_SUB//\\//}Organisations.dtb.journals/"*.journal >/dev/null 2>&1 || fail "the run left no journal"
rules=$(rules_of)
grep -c 'C:\\Pictures' <<<"$rules" | grep -qx "${#tool_subs[@]}" || fail "the rules are not as added: $rules"
expect_installed "after adding rules"
installed=$(snapshot)

# An update while the host has the DLL loaded: exit 3, nothing changed.
host_start
setup; rc=$?
[ "$rc" -eq 3 ] || fail "the update with the DLL in use exited with $rc, not 3"
[ "$(snapshot)" = "$installed" ] || fail "the refused update changed the installation: $(diff <(echo "$installed") <(snapshot) | head -20)"
# Uninstalling while the DLL is loaded: the same.
wine "$DIR_W\\Uninstall.exe" /S "_?=$DIR_W" </dev/null >/dev/null 2>&1; rc=$?
[ "$rc" -eq 3 ] || fail "the uninstall with the DLL in use exited with $rc, not 3"
[ "$(snapshot)" = "$installed" ] || fail "the refused uninstall changed the installation: $(diff <(echo "$installed") <(snapshot) | head -20)"
host_quit

# An update that fails part-way (its registration where Wine looks, for an
# earlier installation that had none there) puts the earlier one back as it was.
for v in "${views[@]}"; do
  for k in "${machine_keys[@]}"; do wine reg delete "$k" /f "$v" >/dev/null 2>&1; done
done
wine reg delete "$UNINST" /v WineClasses /f >/dev/null 2>&1
earlier=$(snapshot)
wine 'C:\volatile-key.exe' "HKLM\\Software\\Classes\\TypeLib\\$LIBID" </dev/null >/dev/null 2>&1 || fail "no volatile key under HKLM"
setup; rc=$?
[ "$rc" -eq 2 ] || fail "the failing update exited with $rc, not 2"
[ "$(snapshot)" = "$earlier" ] || fail "the failed update changed the earlier installation: $(diff <(echo "$earlier") <(snapshot) | head -20)"
wine reg delete "HKLM\\Software\\Classes\\TypeLib\\$LIBID" /f >/dev/null 2>&1

# The update with the host closed: in place, rules and journal kept.
setup || fail "the update exited with $?"
expect_installed "the update"
[ "$(rules_of)" = "$rules" ] || fail "the update changed the rules: $(rules_of)"
ls "$DIR/${TOOL_SUB//\\//}Organisations.dtb.journals/"*.journal >/dev/null 2>&1 || fail "the update removed the journal"
[ "$(path_value)" = "%USERPROFILE%\\bin;C:\\Tools;$ours" ] || fail "PATH after the update: $(path_value)"

# One installation per user: a second folder is refused.
setup '/D=C:\Elsewhere'; rc=$?
[ "$rc" -eq 2 ] || fail "a second install into another folder exited with $rc, not 2"
[ -e "$C/Elsewhere" ] && fail "the second install wrote into C:\\Elsewhere"
expect_installed "after the refused second install"

# The log-on option: the Run value, and the watcher started at once through
# the windowless launcher, which sorts what arrives in the receive folder.
RUN='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
WATCH_SUB=""; [ "$arch" = win64 ] && WATCH_SUB='x64\'
watch_log="$DIR/${WATCH_SUB//\\//}sortivo-watch.log"
run_value() { wine reg query "$RUN" /v "Sortivo watch" 2>/dev/null | tr -d '\r' | sed -n 's/^ *Sortivo watch *REG_SZ *//p'; }
watching() { grep -cE '[0-9] watching C:' "$W/watch.log" 2>/dev/null; }
stopped() { grep -c 'stopped watching C:' "$W/watch.log" 2>/dev/null; }
setup /WATCH || fail "the update with /WATCH exited with $?"
[ "$(run_value)" = "\"$DIR_W\\${WATCH_SUB}sortivow.exe\" watch" ] || fail "the Run value after /WATCH: $(run_value)"
# The log as the watchers write it, kept here: the uninstall removes it.
tail -n +1 -F "$watch_log" >"$W/watch.log" 2>/dev/null &
tail_pid=$!
wait_until '[ "$(watching)" = 1 ]' || fail "the launcher did not start sortivo watch: $(cat "$W/watch.log")"
printf 'jpeg b' >"$C/Received/b.jpg"
wait_until '[ -f "$C/Pictures/b.jpg" ]' || fail "the watcher did not sort b.jpg: $(cat "$W/watch.log")"
# An update while it runs stops it, replaces sortivo.exe and starts it again (the option stays on).
setup || fail "the update while sortivo watch runs exited with $?"
[ "$(stopped)" = 1 ] && wait_until '[ "$(watching)" = 2 ]' || fail "the update did not restart the watcher: $(cat "$W/watch.log")"
[ "$(run_value)" = "\"$DIR_W\\${WATCH_SUB}sortivow.exe\" watch" ] || fail "the update lost the Run value: $(run_value)"
printf 'jpeg c' >"$C/Received/c.jpg"
wait_until '[ -f "$C/Pictures/c.jpg" ]' || fail "the restarted watcher did not sort c.jpg: $(cat "$W/watch.log")"
[ "$(cat "$C/Pictures/c.jpg")" = 'jpeg c' ] || fail "c.jpg was not moved whole"

# The silent uninstall (with the watcher running) keeps the rules of both
# bitnesses and the journal; PATH is as before.
cp "$DIR/FileSortivo.dll" "$W/FileSortivo.dll"
uninstall
wait_until '[ "$(stopped)" = 2 ]' || fail "the uninstall did not stop the watcher: $(cat "$W/watch.log")"
kill "$tail_pid" 2>/dev/null; wait "$tail_pid" 2>/dev/null
[ -z "$(run_value)" ] || fail "the uninstall left the Run value"
no_key_left "the uninstall"
for f in FileSortivo.dll sortivo.exe x64/FileSortivo.dll x64/sortivo.exe Uninstall.exe sortivow.exe x64/sortivow.exe \
  sortivo-watch.log x64/sortivo-watch.log; do
  [ -e "$DIR/$f" ] && fail "the uninstall left $f"
done
for sub in "${tool_subs[@]}"; do
  [ -f "$DIR/${sub//\\//}Organisations.dtb" ] || fail "the silent uninstall removed ${sub}Organisations.dtb"
done
[ "$(export_key 'HKCU\Environment')" = "$env_before" ] || fail "PATH after the uninstall: $(path_value)"

# Reinstall into the folder of kept rules, with a PATH too long to edit: the
# rules are used again, PATH stays as it was.
long="C:\\$(printf 'p%.0s' $(seq 1 1010))"
wine reg add 'HKCU\Environment' /v Path /t REG_SZ /d "$long" /f >/dev/null 2>&1
env_long=$(export_key 'HKCU\Environment')
setup || fail "the reinstall over the kept rules exited with $?"
expect_installed "the reinstall"
[ "$(rules_of)" = "$rules" ] || fail "the reinstall does not use the kept rules: $(rules_of)"
[ "$(export_key 'HKCU\Environment')" = "$env_long" ] || fail "a PATH too long to edit was changed"

# /REMOVERULES: everything of Sortivo's goes, journals of any name included.
printf 'old' >"$DIR/Organisations.dtb.journal.1"
mkdir -p "$DIR/Organisations.dtb.journals" && printf 'old' >"$DIR/Organisations.dtb.journals/1"
printf 'scratch' >"$DIR/BinStart.bmc"
uninstall /REMOVERULES
[ -e "$DIR" ] && fail "the uninstall with /REMOVERULES left $(cd "$DIR" && find . | tr '\n' ' ')"
no_key_left "the uninstall with /REMOVERULES"
[ "$(export_key 'HKCU\Environment')" = "$env_long" ] || fail "the uninstall changed a PATH it had not changed"

# An earlier installation for all users: its rules are copied over once, and it stays.
PF_W='C:\Program Files (x86)\Sortivo'; [ "$arch" = win32 ] && PF_W='C:\Program Files\Sortivo'
PF=$(winepath -u "$PF_W" 2>/dev/null)
mkdir -p "$PF" && cp "$W/FileSortivo.dll" "$PF/"
wine regsvr32 /s "$PF_W\\FileSortivo.dll" </dev/null >/dev/null 2>&1 || fail "the per-machine registration failed"
printf 'machine rules' >"$PF/Organisations.dtb"
setup || fail "the install beside a per-machine installation exited with $?"
[ "$(cat "$DIR/Organisations.dtb" 2>/dev/null)" = 'machine rules' ] || fail "the per-machine installation's rules were not copied"
[ "$(cat "$PF/Organisations.dtb")" = 'machine rules' ] && [ -f "$PF/FileSortivo.dll" ] || fail "the per-machine installation was changed"
printf 'my rules' >"$DIR/Organisations.dtb"
# Under Wine the user's installation registered over the machine's classes: found again from them.
wine regsvr32 /s "$PF_W\\FileSortivo.dll" </dev/null >/dev/null 2>&1 || fail "the per-machine registration failed"
setup || fail "the update beside a per-machine installation exited with $?"
[ "$(cat "$DIR/Organisations.dtb")" = 'my rules' ] || fail "the user's own rules were overwritten by the per-machine ones"
uninstall /REMOVERULES
[ -e "$DIR" ] && fail "the last uninstall left $DIR"

checks_done "installer ($arch): refused foreign and second folders, undid failed installs and updates, refused files in use (exit 3), updated in place, uninstalled keeping rules and PATH, reinstalled"
