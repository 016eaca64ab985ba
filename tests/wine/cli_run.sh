#!/usr/bin/env bash
# sortivo.exe run, preview and undo under Wine: the moves by MoveFileExW, one
# of them to another drive (Y:, a dosdevices link of this test's own), the
# journal beside the rules file, the stop at a taken name with the plug-in's
# error, a copy's free name, an undo that leaves a changed file, the history,
# and (as root) an undo from a drive of whole-second times, a loop-mounted
# ext4 of 128-byte inodes. Works on a rules file of its own (--rules). Runs
# inside run.sh.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
C=$WINEPREFIX/drive_c
work=$C/CliRun
other=$(mktemp -d "$TMPDIR/clirun.XXXXXX")
io=$(mktemp -d "$TMPDIR/clirun-io.XXXXXX")
rm -rf "$work"
mkdir -p "$work/In" "$work/Pics" "$work/Docs"
ln -sfn "$other" "$WINEPREFIX/dosdevices/y:"
trap 'rm -f "$WINEPREFIX/dosdevices/y:"; rm -rf "$other" "$io"' EXIT
R='C:\CliRun\rules.dtb'
sortivo() {
  wine 'C:\Sortivo\sortivo.exe' "$@" --rules "$R" >"$io/out" 2>"$io/err" </dev/null
  rc=$?
  out=$(tr -d '\r' <"$io/out")
  err=$(tr -d '\r' <"$io/err")
}
tree() { (cd "$1" && find . -type f -printf '%p %s\n' | sort); }
snapshot() { { tree "$work" | grep -v 'rules\.dtb'; tree "$other"; } | tr '\n' ';'; }

for f in a.jpg b.jpg c.doc d.txt; do echo "$f" >"$work/In/$f"; done
sortivo rules add .jpg 'C:\CliRun\Pics'
sortivo rules add .doc 'Y:\'
before=$(snapshot)

echo "== preview changes nothing"
sortivo preview 'C:\CliRun\In'
[ "$rc" -eq 0 ] || fail "preview: exit $rc, $err"
grep -qxF 'rule 2: would move C:\CliRun\In\c.doc -> Y:\\c.doc' <<<"$out" || fail "preview: '$out'"
[ "$(snapshot)" = "$before" ] && [ ! -e "$work/rules.dtb.journals" ] || fail "preview changed the disk"

echo "== run, then undo, then undo again"
sortivo run 'C:\CliRun\In'
[ "$rc" -eq 0 ] && [ "$(tail -1 <<<"$out")" = "moved 3, passed over 0, left 1" ] || fail "run: exit $rc, '$out' '$err'"
[ -f "$work/Pics/a.jpg" ] && [ -f "$work/Pics/b.jpg" ] && [ -f "$other/c.doc" ] && [ -f "$work/In/d.txt" ] ||
  fail "run: $(snapshot)"
[ -f "$work/rules.dtb.journals/1.journal" ] || fail "no journal beside the rules file"
sortivo history
[ "$rc" -eq 0 ] && [ "$(wc -l <<<"$out")" -eq 1 ] && grep -qE '^1  [0-9-]+ [0-9:]+  C:\\CliRun\\In  3 moves$' <<<"$out" ||
  fail "history: exit $rc, '$out' '$err'"
sortivo undo
[ "$rc" -eq 0 ] && [ "$(tail -1 <<<"$out")" = "restored 3, left 0" ] || fail "undo: exit $rc, '$out' '$err'"
[ "$(snapshot)" = "$before" ] || fail "undo did not bring everything back: $(snapshot)"
sortivo undo
[ "$rc" -eq 0 ] && grep -q "^nothing to undo" <<<"$out" || fail "second undo: exit $rc, '$out'"

echo "== a taken name: stop as the plug-in does, or a copy's name"
echo old >"$work/Pics/b.jpg"
sortivo run 'C:\CliRun\In'
[ "$rc" -eq 1 ] && [ "$(head -1 <<<"$err")" = "sortivo: error 58: File already exists" ] ||
  fail "stop: exit $rc, '$err'"
[ -f "$work/Pics/a.jpg" ] && [ -f "$work/In/b.jpg" ] && [ -f "$work/In/c.doc" ] || fail "stop: $(snapshot)"
sortivo run --on-conflict rename 'C:\CliRun\In'
[ "$rc" -eq 0 ] && [ "$(cat "$work/Pics/b (2).jpg")" = b.jpg ] && [ "$(cat "$work/Pics/b.jpg")" = old ] ||
  fail "rename: exit $rc, '$out' '$err'"

echo "== undo leaves a file that changed"
echo "changed since" >>"$work/Pics/b (2).jpg"
sortivo undo
[ "$rc" -eq 1 ] && grep -qF 'left C:\CliRun\Pics\b (2).jpg: it changed after the run' <<<"$out" &&
  [ -f "$work/In/c.doc" ] && [ ! -e "$other/c.doc" ] || fail "undo of a changed file: exit $rc, '$out' '$err'"

echo "== undo from a drive that keeps whole seconds (ext4 of 128-byte inodes)"
coarse=$(mktemp -d "$TMPDIR/clirun-coarse.XXXXXX")
if [ "$(id -u)" -eq 0 ] && truncate -s 16M "$coarse.img" && mkfs.ext4 -q -F -I 128 "$coarse.img" >/dev/null 2>&1 &&
   mount -o loop "$coarse.img" "$coarse" 2>/dev/null; then
  ln -sfn "$coarse" "$WINEPREFIX/dosdevices/w:"
  sortivo rules add .png 'W:\'
  # c.doc, back in In, goes to Y: again and comes back with them.
  for f in same.png grown.png; do echo "$f" >"$work/In/$f"; touch -d '2020-01-01 00:00:01.573456789' "$work/In/$f"; done
  sortivo run 'C:\CliRun\In'
  [ "$rc" -eq 0 ] && [ -f "$coarse/same.png" ] && [ -f "$coarse/grown.png" ] || fail "run to W:: exit $rc, '$out' '$err'"
  echo more >>"$coarse/grown.png"
  sortivo undo
  [ "$rc" -eq 1 ] && [ "$(tail -1 <<<"$out")" = "restored 2, left 1" ] && [ -f "$work/In/same.png" ] &&
    [ -f "$coarse/grown.png" ] || fail "undo from W:: exit $rc, '$out' '$err'"
  rm -f "$WINEPREFIX/dosdevices/w:"
  umount "$coarse"
else
  echo "skipped: no ext4 to mount here (needs root and loop devices)"
fi
rm -rf "$coarse" "$coarse.img"

echo "== a rule whose folder is the one sorted, spelled otherwise: its file stays"
R='C:\CliRun\inplace.dtb'
rm -f "$work/In/"* "$work/inplace.dtb"*
echo a >"$work/In/a.jpg"
sortivo rules add .jpg 'c:\cliRUN\in\'
for policy in stop skip rename; do
  sortivo run --on-conflict "$policy" 'C:\CliRun\In'
  [ "$rc" -eq 0 ] && grep -qxF 'rule 1: left C:\CliRun\In\a.jpg: it is in the rule'"'"'s folder already' <<<"$out" &&
    [ "$(ls "$work/In")" = a.jpg ] || fail "in place, $policy: exit $rc, '$out' '$err', $(ls "$work/In")"
done

rm -rf "$work"
checks_done "sortivo.exe run, preview and undo: all checks passed"
