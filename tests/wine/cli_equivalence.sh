#!/usr/bin/env bash
# "/srtvfiles" through the stand-in host and `sortivo.exe run` make the same
# moves and stop at the same file with the same error: on a table of cases,
# each side runs on a fresh copy of the same folder with the same rules file
# (the plug-in's, which sortivo.exe finds beside the registered DLL), and the
# files left on disk and the error are compared. Then sortivo.exe with no
# FOLDER sorts the messenger's folder, through the plug-in's lookup, with the
# lookup's scratch files beside sortivo.exe. Runs inside run.sh.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
C=$WINEPREFIX/drive_c
W=$C/Equal
trap "clear_receive_folder; rm -rf '$W' '$C/Equal.pristine' '$C/CliTool'; rm -f '$C/Sortivo/Organisations.dtb' '$C/Sortivo/Organisations.dtb.journal'" EXIT

rules() {
  rm -f "$C/Sortivo/Organisations.dtb"
  while [ $# -ge 2 ]; do
    wine 'C:\Sortivo\sortivo-rules.exe' append "$1" "$2" </dev/null >/dev/null 2>&1 || fail "sortivo-rules append $1 $2"
    shift 2
  done
}
# Every file under the work folder with a digest of its contents.
snapshot() { (cd "$W" && find . -type f -print0 | sort -z | xargs -0r md5sum); }
# Each side starts from the same copy.
restore() { rm -rf "$W"; cp -a "$C/Equal.pristine" "$W"; }
# The error number of the last run, or "none".
dll_run() {
  wine 'C:\Sortivo\sortivo-host.exe' --close-windows /srtvfiles </dev/null >"$C/host.out" 2>&1
  rc=$?
  if grep -qF 'handled, sResult=""' "$C/host.out" && [ $rc -eq 0 ]; then error=none
  else error=$(tr -d '\r' <"$C/host.out" | sed -n 's/.*Error \([0-9]*\):.*/\1/p' | head -1); error=${error:-"exit $rc"}; fi
}
tool_run() {  # sortivo.exe ARGS...
  wine "$@" </dev/null >"$C/tool.out" 2>"$C/tool.err"
  rc=$?
  if [ $rc -eq 0 ]; then error=none
  else error=$(tr -d '\r' <"$C/tool.err" | sed -n 's/^sortivo: error \([0-9]*\):.*/\1/p' | head -1); error=${error:-"exit $rc"}; fi
}
# One case: the tree in $C/Equal.pristine and the rules are set up; both runs
# must leave the same files and give the same error, the one expected.
compare() {  # name expected-error
  local dll_files dll_error
  set_receive_folder 'C:\Equal\Received' || fail "wine reg add"
  restore
  dll_run
  dll_files=$(snapshot) dll_error=$error
  restore
  tool_run 'C:\Sortivo\sortivo.exe' run 'C:\Equal\Received'
  [ "$dll_error" = "$2" ] || fail "$1: the plug-in's run gave error $dll_error, expected $2: $(cat "$C/host.out")"
  [ "$error" = "$dll_error" ] || fail "$1: sortivo.exe gave error $error, the plug-in $dll_error: $(cat "$C/tool.err")"
  [ "$(snapshot)" = "$dll_files" ] ||
    fail "$1: the files differ"$'\n'"plug-in:"$'\n'"$dll_files"$'\n'"sortivo.exe:"$'\n'"$(snapshot)"
  [ "$dll_files" != "$(cd "$C/Equal.pristine" && find . -type f -print0 | sort -z | xargs -0r md5sum)" ] ||
    [ "$3" = unchanged ] || fail "$1: nothing moved"
}
fresh() {  # folders to make in the pristine tree, under Sorted
  rm -rf "$C/Equal.pristine"
  mkdir -p "$C/Equal.pristine/Received"
  for d in "$@"; do mkdir -p "$C/Equal.pristine/Sorted/$d"; done
}
files() { for f in "$@"; do echo "$f" >"$C/Equal.pristine/Received/$f"; done; }

echo "== plain matches, case-insensitive"
fresh Text Pictures
files notes.TXT report.txt 'a, b.txt' café.txt photo.JPG song.mp3
rules '.txt' 'C:\Equal\Sorted\Text' 'jpg' 'C:\Equal\Sorted\Pictures'
compare "plain matches" none

echo "== rule order, and several rules matching one file"
fresh Photos Jpegs All
files photo1.jpg photo2.png other.jpg song.mp3
# "photo" takes both photos first; ".jpg" then the other one; "received" is in
# the folder's own path and takes what is left; the entries moved before are
# passed over by every later rule.
rules 'photo' 'C:\Equal\Sorted\Photos' '.jpg' 'C:\Equal\Sorted\Jpegs' 'received' 'C:\Equal\Sorted\All'
compare "rule order" none

echo "== an empty text matches every file"
fresh All
files one.txt two.dat
rules '' 'C:\Equal\Sorted\All'
compare "empty text" none

echo "== a conflict stops the run with 58; earlier moves stay"
fresh One Text Three
files one.txt two.txt three.txt
echo "old two" >"$C/Equal.pristine/Sorted/Text/two.txt"
rules 'one' 'C:\Equal\Sorted\One' 'two' 'C:\Equal\Sorted\Text' 'three' 'C:\Equal\Sorted\Three'
compare "conflict" 58

echo "== a missing destination folder stops the run with 76"
fresh Text
files a.txt lost.doc b.txt
rules '.txt' 'C:\Equal\Sorted\Text' 'lost' 'C:\Equal\Sorted\Nowhere'
compare "missing folder" 76

echo "== a receive folder that does not exist"
fresh Text
rm -rf "$C/Equal.pristine/Received"
rules '.txt' 'C:\Equal\Sorted\Text'
compare "missing receive folder" 76 unchanged

echo "== no FOLDER: the messenger's folder, the lookup's scratch files beside sortivo.exe"
fresh Text
files a.txt b.txt
rules '.txt' 'C:\Equal\Sorted\Text'
restore
mkdir -p "$C/CliTool"
cp "$C/Sortivo/sortivo.exe" "$C/CliTool/"
# Stale scratch files of an earlier failed lookup: the next lookup writes both
# afresh where it keeps them, and deletes them at its end.
head -c 5000 /dev/zero >"$C/CliTool/BinStart.bmc"
head -c 5000 /dev/zero >"$C/CliTool/BinEnd.BIN"
set_receive_folder 'C:\Equal\Received' || fail "wine reg add"
tool_run 'C:\CliTool\sortivo.exe' run
[ "$error" = none ] || fail "sortivo.exe run with no FOLDER: error $error: $(cat "$C/tool.err")"
[ -f "$W/Sorted/Text/a.txt" ] && [ -f "$W/Sorted/Text/b.txt" ] || fail "no FOLDER: the files were not sorted"
[ ! -e "$C/CliTool/BinStart.bmc" ] && [ ! -e "$C/CliTool/BinEnd.BIN" ] ||
  fail "the lookup's scratch files beside sortivo.exe were not written afresh and deleted"
clear_receive_folder
tool_run 'C:\CliTool\sortivo.exe' run
[ "$error" != none ] && [ "$(ls "$W/Sorted/Text")" = $'a.txt\nb.txt' ] ||
  fail "no FOLDER and no messenger setting: exit $rc, $(cat "$C/tool.err")"
grep -qF "name the FOLDER" "$C/tool.err" || fail "no FOLDER and no setting: the error should say what to do: $(cat "$C/tool.err")"

checks_done "the plug-in's run and sortivo.exe run: the same on every case"
