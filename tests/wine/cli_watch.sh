#!/usr/bin/env bash
# sortivo.exe watch under Wine: a file dropped into the watched folder is
# sorted once ReadDirectoryChangesW tells of it, a file under a temporary name
# waits for its rename, a name that the scripting object stops at is listed
# and sorted as sortivo.exe run does it, every line carries its time, and
# Ctrl+C ends the watch with 0; with a change buffer too small for them (TINY,
# a test build of sortivo.exe), 1,000 files dropped at once overflow it and
# are all sorted through the rescan. Works on a rules file of its own
# (--rules). Runs inside run.sh.
#   cli_watch.sh TINY
set -uo pipefail
tiny=$1
. "$(dirname "$0")/lib.sh"
C=$WINEPREFIX/drive_c
work=$C/CliWatch
io=$(mktemp -d "$TMPDIR/cliwatch-io.XXXXXX")
rm -rf "$work"
mkdir -p "$work/In" "$work/Pics"
R='C:\CliWatch\rules.dtb'
watcher=
trap '[ -n "$watcher" ] && kill "$watcher" 2>/dev/null; rm -rf "$io"' EXIT

wine 'C:\Sortivo\sortivo.exe' rules add .jpg 'C:\CliWatch\Pics' --rules "$R" </dev/null >/dev/null 2>&1 ||
  fail "rules add"

# Waits until the watcher's output holds a line with TEXT (30 s at most, a
# bound on failure: the watcher's own lines say when it is ready).
await() {
  local text=$1
  for _ in $(seq 1 300); do
    tr -d '\r' <"$io/out" | grep -qF -- "$text" && return 0
    kill -0 "$watcher" 2>/dev/null || break
    sleep 0.1
  done
  return 1
}

echo old >"$work/In/old.jpg"
"$(wine_loader)" 'C:\Sortivo\sortivo.exe' watch --settle 200 --rules "$R" 'C:\CliWatch\In' </dev/null >"$io/out" 2>&1 &
watcher=$!

echo "== what is there first, then a file dropped in"
await 'watching C:\CliWatch\In' || fail "no start line: $(cat "$io/out")"
await 'moved C:\CliWatch\In\old.jpg -> C:\CliWatch\Pics\old.jpg' || fail "initial sort: $(cat "$io/out")"
head -c 200000 /dev/urandom >"$io/new.bin"
cp "$io/new.bin" "$work/In/new.jpg"
await 'moved C:\CliWatch\In\new.jpg -> C:\CliWatch\Pics\new.jpg' || fail "new file: $(cat "$io/out")"
cmp -s "$io/new.bin" "$work/Pics/new.jpg" || fail "new.jpg changed on its way"

echo "== a temporary name waits for its rename"
echo part >"$work/In/x.jpg.part"
echo later >"$work/In/later.jpg"
await 'moved C:\CliWatch\In\later.jpg' || fail "later.jpg: $(cat "$io/out")"
[ -f "$work/In/x.jpg.part" ] || fail "x.jpg.part was moved"
mv "$work/In/x.jpg.part" "$work/In/x.jpg"
await 'moved C:\CliWatch\In\x.jpg -> C:\CliWatch\Pics\x.jpg' || fail "renamed x.jpg: $(cat "$io/out")"

echo "== a name the scripting object stops at (a trailing dot) is listed as sortivo.exe run lists it, and sorted"
echo dot >"$work/In/dot.jpg."
await 'moved C:\CliWatch\In\dot.jpg. -> C:\CliWatch\Pics\dot.jpg.' || fail "dot.jpg.: $(cat "$io/out")"
[ "$(cat "$work/Pics/dot.jpg." 2>/dev/null)" = dot ] && [ ! -e "$work/In/dot.jpg." ] || fail "dot.jpg. did not move whole"

echo "== every line with its time"
bad=$(tr -d '\r' <"$io/out" | grep -vE '^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3} ' | grep -v '^$')
[ -z "$bad" ] || fail "lines without a time: $bad"

echo "== Ctrl+C (SIGINT, which Wine passes on as CTRL_C_EVENT) ends it with 0"
kill -INT "$watcher" 2>/dev/null
wait "$watcher"
rc=$?
watcher=
[ "$rc" -eq 0 ] || fail "exit $rc after Ctrl+C"
tr -d '\r' <"$io/out" | grep -qF 'stopped watching C:\CliWatch\In' || fail "no stop line: $(cat "$io/out")"

echo "== 1,000 files at once overflow a tiny change buffer: a rescan, every file sorted"
mkdir -p "$work/Burst"
cp "$tiny" "$work/sortivo-tiny.exe"
"$(wine_loader)" 'C:\CliWatch\sortivo-tiny.exe' watch --settle 200 --rules "$R" 'C:\CliWatch\Burst' </dev/null >"$io/out" 2>&1 &
watcher=$!
await 'watching C:\CliWatch\Burst' || fail "no start line: $(cat "$io/out")"
for i in $(seq 1000 1999); do echo "$i" >"$work/Burst/b$i.jpg"; done
for _ in $(seq 1 600); do
  [ "$(find "$work/Pics" -name 'b*.jpg' | wc -l)" -eq 1000 ] && break
  sleep 0.1
done
[ "$(find "$work/Pics" -name 'b*.jpg' | wc -l)" -eq 1000 ] ||
  fail "$(find "$work/Burst" -type f | wc -l) of the burst left unsorted: $(tail -5 "$io/out")"
[ "$(cat "$work/Pics/b1234.jpg")" = 1234 ] || fail "b1234.jpg changed on its way"
await 'rescanning C:\CliWatch\Burst: changes were lost' || fail "no overflow was seen: $(head -5 "$io/out")"
kill -INT "$watcher" 2>/dev/null
wait "$watcher"
rc=$?
watcher=
[ "$rc" -eq 0 ] || fail "exit $rc after Ctrl+C"
rm -rf "$work"
checks_done "sortivo.exe watch: all checks passed"
