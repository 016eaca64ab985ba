#!/usr/bin/env bash
# sortivo.exe's rules commands under Wine: arguments that arrive as UTF-16
# through wmain, output as UTF-8, records in the ANSI code page, a usage error,
# and a rules file that another program holds open with no sharing. Works on a
# rules file of its own (--rules). Runs inside run.sh.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
C=$WINEPREFIX/drive_c
work=$C/CliRules
rm -rf "$work"
mkdir -p "$work"
R='C:\CliRules\rules.dtb'
sortivo() {
  wine 'C:\Sortivo\sortivo.exe' "$@" >"$work/out" 2>"$work/err" </dev/null
  rc=$?
  out=$(tr -d '\r' <"$work/out")
  err=$(tr -d '\r' <"$work/err")
}
# A 200-byte record as the plug-in writes it: text in 35 bytes, folder in 165.
record() { printf '%-35s%-165s' "$1" "$2"; }

echo "== version and a usage error"
sortivo --version
[ "$rc" -eq 0 ] && [ "$out" = "sortivo 1.0.0.8" ] || fail "--version: exit $rc, '$out'"
sortivo rules frob
[ "$rc" -eq 2 ] && [ -z "$out" ] && grep -q "^sortivo: unknown command 'rules frob'" <<<"$err" ||
  fail "unknown command: exit $rc, '$err'"

echo "== text beyond ASCII in, code page on disk, UTF-8 out"
sortivo rules add --rules "$R" 'café' 'C:\Sorted\€uro'
[ "$rc" -eq 0 ] || fail "add: exit $rc, $err"
sortivo rules add --rules "$R" '.jpg' 'C:\Sorted\Pictures'
{ record "caf$(printf '\351')" "C:\\Sorted\\$(printf '\200')uro"; record .jpg 'C:\Sorted\Pictures'; } >"$work/expected"
cmp -s "$work/expected" "$work/rules.dtb" || fail "the records on disk differ: $(od -c "$work/rules.dtb" | head -3)"
sortivo rules list --rules "$R"
[ "$rc" -eq 0 ] && [ "$out" = $'1  "café"  C:\\Sorted\\€uro\n2  ".jpg"  C:\\Sorted\\Pictures' ] ||
  fail "list: exit $rc, '$out'"
sortivo rules list --json --rules "$R"
grep -qxF '{"number":1,"text":"café","folder":"C:\\Sorted\\€uro"}' <<<"$out" || fail "list --json: '$out'"
for force in "" --force; do
  sortivo rules add $force --rules "$R" 'Фото' 'C:\Sorted'
  [ "$rc" -eq 1 ] && grep -q '^sortivo: error 5: ' <<<"$err" || fail "add of a text outside the code page $force: exit $rc, '$err'"
done
cmp -s "$work/expected" "$work/rules.dtb" || fail "a refused add changed the file"

echo "== a relative FOLDER is stored as a full path"
(cd "$work" && wine 'C:\Sortivo\sortivo.exe' rules add --rules "$R" .png 'Sub\Dir' </dev/null >/dev/null 2>&1) ||
  fail "add of a relative folder"
sortivo rules list --rules "$R"
grep -qxF '3  ".png"  C:\CliRules\Sub\Dir' <<<"$out" || fail "a relative folder: '$out'"
sortivo rules remove 3 --rules "$R"
cmp -s "$work/expected" "$work/rules.dtb" || fail "remove 3 left another file"

echo "== a rules file that another program holds"
wine 'C:\Sortivo\sortivo-rules.exe' lock "$R" 30 >"$work/lock" 2>&1 </dev/null &
holder=$!
for _ in $(seq 1 100); do grep -q locked "$work/lock" 2>/dev/null && break; sleep 0.1; done
grep -q locked "$work/lock" || fail "the lock holder did not start"
for cmd in "list" "add x C:\\x" "remove 1" "remove .jpg C:\\Sorted\\Pictures"; do
  # shellcheck disable=SC2086
  sortivo rules $cmd --rules "$R"
  [ "$rc" -eq 1 ] && grep -qx "sortivo: error 70: Permission denied" <<<"$(head -1 <<<"$err")" &&
    grep -qxF "sortivo: the rules file $R" <<<"$err" || fail "rules $cmd on a locked file: exit $rc, '$err'"
done
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
cmp -s "$work/expected" "$work/rules.dtb" || fail "the locked file changed"
sortivo rules remove 1 --rules "$R"
sortivo rules list --rules "$R"
[ "$out" = '1  ".jpg"  C:\Sorted\Pictures' ] || fail "after the lock: '$out'"
ls "$work" | grep -q '\.tmp$' && fail "a temporary file was left: $(ls "$work")"

echo "== FOLDER as add stores it is what remove finds; a folder not there is noted"
R2='C:\CliRules\two.dtb'
sortivo rules add --rules "$R2" .gif 'C:\Sorted\Gifs\'
[ "$rc" -eq 0 ] && grep -qF 'sortivo: note: there is no folder C:\Sorted\Gifs (yet)' <<<"$err" ||
  fail "add of a missing folder: exit $rc, '$err'"
record .gif 'C:\Sorted\Gifs' >"$work/expected-two"
cmp -s "$work/expected-two" "$work/two.dtb" || fail "the trailing backslash was stored: $(od -c "$work/two.dtb" | head -3)"
sortivo rules remove --rules "$R2" .gif 'c:\sorted\..\Sorted\Gifs\\'
[ "$rc" -eq 0 ] && [ ! -s "$work/two.dtb" ] || fail "remove by another spelling: exit $rc, '$err'"

rm -rf "$work"
checks_done "sortivo.exe rules commands: all checks passed"
