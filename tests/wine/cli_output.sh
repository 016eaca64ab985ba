#!/usr/bin/env bash
# sortivo.exe's output on each kind of standard output: a file, a pipe, and
# NUL (a character device, which the C run-time leaves unbuffered). With more
# than one block of lines before an error, every line arrives once and in
# order, and the error lines come after the output before them, with both
# streams on the same file or pipe. Runs inside run.sh.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
C=$WINEPREFIX/drive_c
work=$C/CliOutput
io=$(mktemp -d "$TMPDIR/clioutput.XXXXXX")
trap 'rm -rf "$io" "$work"' EXIT
rm -rf "$work"
mkdir -p "$work/In" "$work/Out"
R='C:\CliOutput\rules.dtb'
exe='C:\Sortivo\sortivo.exe'
n=1500  # about 140 KB of lines: more than two blocks
for i in $(seq -w 1 $n); do : >"$work/In/a file received today with a rather long name $i.txt"; done
wine "$exe" rules add --rules "$R" .txt 'C:\CliOutput\Out' </dev/null >/dev/null 2>&1 || fail "rules add"

echo "== preview to a file: every line once"
wine "$exe" preview --rules "$R" 'C:\CliOutput\In' </dev/null >"$io/preview" 2>"$io/err"
tr -d '\r' <"$io/preview" >"$io/lines"
[ "$(grep -c '^rule 1: would move ' "$io/lines")" -eq $n ] && [ "$(sort -u "$io/lines" | wc -l)" -eq $((n + 1)) ] &&
  [ "$(tail -1 "$io/lines")" = "would move $n, pass over 0, leave 0" ] && [ ! -s "$io/err" ] ||
  fail "preview: $(wc -l <"$io/lines") lines, last '$(tail -1 "$io/lines")', errors '$(cat "$io/err")'"
# The run stops at the last file it would move: its name is taken.
last=$(grep '^rule 1: would move ' "$io/lines" | tail -1 | sed 's/.*\\\([^\\]*\) -> .*/\1/')
: >"$work/Out/$last"

# expect FILE: the run's lines as the streams left them, both in FILE.
expect() {
  tr -d '\r' <"$1" >"$io/lines"
  local moved
  moved=$(grep -c '^rule 1: moved ' "$io/lines")
  [ "$moved" -eq $((n - 1)) ] || { fail "$2: $moved lines of moves, not $((n - 1))"; return; }
  # The moves, the file left, the summary, and only then the error.
  [ "$(tail -4 "$io/lines" | head -2 | tr '\n' '|')" = "left C:\\CliOutput\\In\\$last|moved $((n - 1)), passed over 0, left 1|" ] &&
    [ "$(tail -2 "$io/lines" | head -1)" = "sortivo: error 58: File already exists" ] &&
    [ "$(grep -vc '^rule 1: moved ' "$io/lines")" -eq 4 ] ||
    fail "$2: the end is '$(tail -4 "$io/lines" | tr '\n' '|')'"
}
back() { wine "$exe" undo --rules "$R" </dev/null >/dev/null 2>&1 || fail "undo after $1"; }

echo "== a run that stops, both streams to one file"
wine "$exe" run --rules "$R" 'C:\CliOutput\In' </dev/null >"$io/both" 2>&1
[ $? -eq 1 ] || fail "file: exit code"
expect "$io/both" file
back file

echo "== the same, both streams into a pipe"
wine "$exe" run --rules "$R" 'C:\CliOutput\In' </dev/null 2>&1 | cat >"$io/piped"
expect "$io/piped" pipe
back pipe

echo "== the same, the output to NUL"
wine "$exe" run --rules "$R" 'C:\CliOutput\In' </dev/null >/dev/null 2>"$io/err"
rc=$?
tr -d '\r' <"$io/err" >"$io/lines"
[ $rc -eq 1 ] && [ "$(head -1 "$io/lines")" = "sortivo: error 58: File already exists" ] && [ "$(wc -l <"$io/lines")" -eq 2 ] &&
  [ "$(find "$work/Out" -type f | wc -l)" -eq $n ] || fail "NUL: exit $rc, errors '$(cat "$io/lines")'"

checks_done "sortivo.exe output to a file, a pipe and NUL: all checks passed"
