#!/usr/bin/env bash
# "/srtvfiles" end to end through the stand-in host: the receive-folder value
# set with `wine reg add`, rules written with the plug-in's own rules
# operations (sortivo-rules.exe in the plug-in folder), files in a receive
# folder in the prefix; then which files are where. Runs inside run.sh.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
C=$WINEPREFIX/drive_c
present() { [ -f "$C/$1" ] || fail "$1 should exist"; }
absent() { [ ! -e "$C/$1" ] || fail "$1 should not exist"; }

set_folder() { set_receive_folder "$1" || fail "wine reg add"; }
rules() {
  rm -f "$C/Sortivo/Organisations.dtb"
  while [ $# -ge 2 ]; do
    wine 'C:\Sortivo\sortivo-rules.exe' append "$1" "$2" >/dev/null 2>&1 || fail "sortivo-rules append $1 $2"
    shift 2
  done
}
fresh() { rm -rf "$C/Received" "$C/Sorted"; mkdir -p "$C/Received" "$@"; }
host() {
  out=$(wine 'C:\Sortivo\sortivo-host.exe' --close-windows "$@" 2>&1 | tr -d '\r')
  rc=${PIPESTATUS[0]}
  echo "$out" | sed 's/^/    /'
}
expect_handled() { grep -qF 'handled, sResult=""' <<<"$out" && [ "$rc" -eq 0 ] || fail "$1: the command was not handled (exit $rc)"; }
expect_error() { grep -qF "Error $2:" <<<"$out" && [ "$rc" -eq 2 ] || fail "$1: expected error $2 (exit $rc)"; }
trap "clear_receive_folder; rm -f '$C/Sortivo/Organisations.dtb'" EXIT

set_folder 'C:\Received'

echo "== rules in record order, case-insensitive, over the whole path"
fresh "$C/Sorted/Text" "$C/Sorted/Pictures" "$C/Sorted/All"
for f in notes.TXT report.txt 'a, b.txt' photo.JPG Photo2.jpeg song.mp3; do echo "$f" >"$C/Received/$f"; done
# ".txt" picks the text files; "JPG" the one with that text; "received" is in
# the folder's own path, so it takes every file still listed (the moved ones
# are passed over).
rules '.txt' 'C:\Sorted\Text' 'JPG' 'C:\Sorted\Pictures' 'received' 'C:\Sorted\All'
host /SRTVFILES
expect_handled "organise"
for f in notes.TXT report.txt 'a, b.txt'; do present "Sorted/Text/$f"; done
present Sorted/Pictures/photo.JPG
present Sorted/All/Photo2.jpeg
present Sorted/All/song.mp3
[ -z "$(ls -A "$C/Received")" ] || fail "Received should be empty: $(ls -A "$C/Received")"
grep -qx 'photo.JPG' "$C/Sorted/Pictures/photo.JPG" || fail "photo.JPG lost its contents"

echo "== a file already at the destination stops the run; earlier moves stay"
fresh "$C/Sorted/One" "$C/Sorted/Text" "$C/Sorted/Three"
for f in one.txt two.txt three.txt; do echo "new $f" >"$C/Received/$f"; done
echo "old two" >"$C/Sorted/Text/two.txt"
rules 'one' 'C:\Sorted\One' 'two' 'C:\Sorted\Text' 'three' 'C:\Sorted\Three'
host /srtvfiles
expect_error "conflict" 58
present Sorted/One/one.txt
present Received/two.txt
grep -qx 'new two.txt' "$C/Received/two.txt" || fail "the source two.txt changed"
grep -qx 'old two' "$C/Sorted/Text/two.txt" || fail "the existing two.txt changed"
present Received/three.txt
absent Sorted/Three/three.txt
# The rules file is closed again: the next run opens it and goes on.
rm "$C/Sorted/Text/two.txt"
host /srtvfiles
expect_handled "the run after a conflict"
present Sorted/Text/two.txt
present Sorted/Three/three.txt

echo "== a missing destination folder"
fresh
echo x >"$C/Received/lost.txt"
rules 'lost' 'C:\Sorted\Nowhere'
host /srtvfiles
expect_error "missing destination folder" 76
present Received/lost.txt

echo "== an empty receive folder; no rules file at all"
fresh
rm -f "$C/Sortivo/Organisations.dtb"
host /srtvfiles
expect_handled "empty folder"
[ -f "$C/Sortivo/Organisations.dtb" ] && [ ! -s "$C/Sortivo/Organisations.dtb" ] ||
  fail "an empty Organisations.dtb should have been created"

echo "== a receive folder that does not exist"
rm -rf "$C/Received"
set_folder 'C:\No such folder'
host /srtvfiles
expect_error "missing receive folder" 76

checks_done "organise through the host: all checks passed"
