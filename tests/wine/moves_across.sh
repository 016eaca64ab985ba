#!/usr/bin/env bash
# Moves to other drives, by "/srtvfiles" through the stand-in host and by
# sortivo.exe run, on a table of cases of one shape: one file, one rule, the
# error each side must end with (the same for both), and then what must hold
# on disk: a move that went through has the file whole at the destination and
# gone from the source; one that failed leaves the source whole and nothing
# at the destination, neither under the file's name nor as a part file.
# Then: a reader that shares everything holds one of three files; sortivo.exe
# killed part-way through a copy; undo from a read-only drive.
# Runs inside drives.sh (its drives, SORTIVO_*_DRIVE) inside run.sh.
#   moves_across.sh HOLD-FILE.exe
set -uo pipefail
. "$(dirname "$0")/lib.sh"
hold_exe=$1
C=$WINEPREFIX/drive_c
W=$C/Across
io=$(mktemp -d "$TMPDIR/across.XXXXXX")
cleanup() {
  clear_receive_folder
  chmod -R u+w "$W" 2>/dev/null
  rm -rf "$W" "$io"
  rm -rf "$C/Sortivo/Organisations.dtb" "$C/Sortivo/Organisations.dtb.journal" "$C/Sortivo/Organisations.dtb.journals"
}
trap cleanup EXIT
rm -rf "$W"
mkdir -p "$W/In" "$W/Moved"

# The Unix folder behind a Windows folder of one of the drives.
unix_of() {  # 'Y:\Moved' -> /…/Moved
  local drive=${1%%:*} rest=${1#*:}
  rest=${rest//\\//}
  printf '%s%s' "$(readlink -f "$WINEPREFIX/dosdevices/${drive,,}:")" "${rest%/}"
}
rules() {  # text folder: the plug-in's rules file, which sortivo.exe beside it reads too
  rm -rf "$C/Sortivo/Organisations.dtb" "$C/Sortivo/Organisations.dtb.journal" "$C/Sortivo/Organisations.dtb.journals"
  wine 'C:\Sortivo\sortivo-rules.exe' append "$1" "$2" </dev/null >/dev/null 2>&1 || fail "sortivo-rules append $1 $2"
}
# One side's run over the received folder; sets error (a number, or none).
side_run() {  # plugin|tool folder
  if [ "$1" = plugin ]; then
    set_receive_folder "$2" || fail "wine reg add"
    wine 'C:\Sortivo\sortivo-host.exe' --close-windows /srtvfiles </dev/null >"$io/out" 2>&1
    rc=$?
    if grep -qF 'handled, sResult=""' "$io/out" && [ $rc -eq 0 ]; then error=none
    else error=$(tr -d '\r' <"$io/out" | sed -n 's/.*Error \([0-9]*\):.*/\1/p' | head -1); error=${error:-"exit $rc"}; fi
  else
    wine 'C:\Sortivo\sortivo.exe' run "$2" </dev/null >"$io/out" 2>"$io/err"
    rc=$?
    if [ $rc -eq 0 ]; then error=none
    else error=$(tr -d '\r' <"$io/err" | sed -n 's/^sortivo: error \([0-9]*\):.*/\1/p' | head -1); error=${error:-"exit $rc"}; fi
  fi
}
digest() { md5sum <"$1" | cut -d' ' -f1; }
# Part files and whatever else lies in a folder besides the names given.
others() {  # folder names...
  local dir=$1; shift
  (cd "$dir" && ls -A | grep -vxF -f <(printf '%s\n' "$@" ''))
}

# One file moved by one rule, on both sides.
#   name, received folder, file, bytes (0: the file is there already, on
#   read-only media), attribute (ro: read-only), destination folder, error.
one_file() {
  local name=$1 inbox=$2 file=$3 bytes=$4 attr=$5 to=$6 expected=$7 side src dst sum
  src=$(unix_of "$inbox") dst=$(unix_of "$to")
  if [ "$bytes" -gt 0 ]; then head -c "$bytes" /dev/urandom >"$io/pristine"; else cp "$src/$file" "$io/pristine"; fi
  sum=$(digest "$io/pristine")
  mkdir -p "$dst"
  rules "$file" "$to"
  for side in plugin tool; do
    if [ "$bytes" -gt 0 ]; then
      rm -f "$src/$file" && cp "$io/pristine" "$src/$file"
      [ "$attr" = ro ] && chmod a-w "$src/$file"
    fi
    side_run "$side" "$inbox"
    [ "$error" = "$expected" ] || fail "$name, $side: error $error, expected $expected: $(cat "$io/out" "$io/err" 2>/dev/null)"
    if [ "$expected" = none ]; then
      [ -f "$dst/$file" ] && [ "$(digest "$dst/$file")" = "$sum" ] || fail "$name, $side: not whole at the destination"
      [ ! -e "$src/$file" ] || fail "$name, $side: moved, but the source is still there"
    else
      [ -f "$src/$file" ] && [ "$(digest "$src/$file")" = "$sum" ] || fail "$name, $side: the source is not whole"
      [ ! -e "$dst/$file" ] || fail "$name, $side: a copy of $(stat -c %s "$dst/$file") bytes is left at the destination"
      [ -z "$(others "$dst")" ] || fail "$name, $side: left at the destination: $(others "$dst")"
    fi
    chmod -f u+w "$dst/$file" "$src/$file"
    rm -f "$dst/$file"
  done
}

other=$SORTIVO_OTHER_DRIVE full=$SORTIVO_FULL_DRIVE ro=$SORTIVO_READONLY_DRIVE exfat=$SORTIVO_EXFAT_DRIVE
mountpoint -q "$(unix_of "$other\\")" || echo "note: $other is on the same file system as C: here; its moves rename"
echo "== one file, one rule, both sides"
one_file "another drive" 'C:\Across\In' one.dat 300000 - "$other\\Moved" none
one_file "a read-only file to another drive" 'C:\Across\In' one.dat 100000 ro "$other\\Moved" 70
if [ -n "$full" ]; then one_file "a full disk" 'C:\Across\In' one.dat 200000 - "$full\\" 61
else echo "no full disk here (mounting is not allowed): that case is not run"; fi
if [ -n "$exfat" ]; then one_file "a 7 MB file onto an 8 MB exFAT drive" 'C:\Across\In' one.dat 7000000 - "$exfat\\" 61
else echo "no exFAT drive here: that case is not run"; fi
if [ -n "$ro" ]; then one_file "a received folder on read-only media" "$ro\\in" one.dat 0 - 'C:\Across\Moved' 70
else echo "no read-only media here (mounting is not allowed): that case is not run"; fi

echo "== a reader that shares everything holds one of three files: all three move"
for to in 'C:\Across\Moved' "$other\\Moved"; do
  dst=$(unix_of "$to")
  rules '.dat' "$to"
  for side in plugin tool; do
    rm -f "$io/release" "$io/hold" "$dst"/*.dat
    for f in a b c; do echo "$f" >"$W/In/$f.dat"; done
    wine "$hold_exe" 'C:\Across\In\b.dat' read "$(winepath -w "$io/release")" >"$io/hold" 2>&1 &
    holder=$!
    for _ in $(seq 1 100); do grep -qs holding "$io/hold" && break; sleep 0.05; done
    grep -q holding "$io/hold" || fail "the reader did not open the file: $(cat "$io/hold")"
    side_run "$side" 'C:\Across\In'
    touch "$io/release"
    wait $holder
    [ "$error" = none ] || fail "$to, $side: a reader stopped the run: error $error"
    for f in a b c; do
      [ "$(cat "$dst/$f.dat" 2>/dev/null)" = "$f" ] && [ ! -e "$W/In/$f.dat" ] || fail "$to, $side: $f.dat did not move"
    done
  done
done

echo "== killed part-way through a copy to another drive, each side: never a partial file under the real name"
if mountpoint -q "$(unix_of "$other\\")"; then
  dst=$(unix_of "$other\\Moved")
  size=$((192 << 20))
  rm -rf "$dst" && mkdir -p "$dst"
  head -c "$size" /dev/urandom >"$W/In/big.dat"
  sum=$(digest "$W/In/big.dat")
  rules 'big' "$other\\Moved"
  set_receive_folder 'C:\Across\In' || fail "wine reg add"
  for kill_at in "plugin 25" "plugin 60" "tool 25" "tool 50" "tool 75"; do
    read -r side pct <<<"$kill_at"
    if [ "$side" = plugin ]; then
      wine 'C:\Sortivo\sortivo-host.exe' --close-windows /srtvfiles </dev/null >/dev/null 2>&1 &
    else
      wine 'C:\Sortivo\sortivo.exe' run 'C:\Across\In' </dev/null >/dev/null 2>&1 &
    fi
    run=$!
    reached=
    while kill -0 $run 2>/dev/null; do
      got=$(find "$dst" -maxdepth 1 -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1)
      if [ "${got:-0}" -ge $((size / 100 * pct)) ]; then kill -9 $run; reached=$got; break; fi
    done
    wait $run 2>/dev/null
    [ -n "$reached" ] || { fail "$side, $pct %: the copy ended before it could be killed"; continue; }
    echo "$side killed at $((reached * 100 / size)) %"
    if [ -e "$dst/big.dat" ]; then
      # The copy ended before the kill landed: whole, or it is a fault.
      [ "$(digest "$dst/big.dat")" = "$sum" ] || fail "$side, $pct %: $(stat -c %s "$dst/big.dat") of $size bytes under the real name"
      [ -e "$W/In/big.dat" ] || mv "$dst/big.dat" "$W/In/big.dat"
      rm -f "$dst/big.dat"
      continue
    fi
    [ -f "$W/In/big.dat" ] && [ "$(digest "$W/In/big.dat")" = "$sum" ] || fail "$side, $pct %: the source is not whole"
    [ -n "$(others "$dst")" ] || fail "$side, $pct %: killed, yet no part file is left"
  done
  echo "== the next run removes the part files the killed ones left, and moves the file"
  side_run tool 'C:\Across\In'
  [ "$error" = none ] || fail "the run after the kills: error $error: $(cat "$io/err")"
  [ -f "$dst/big.dat" ] && [ "$(digest "$dst/big.dat")" = "$sum" ] && [ ! -e "$W/In/big.dat" ] ||
    fail "the run after the kills did not move the file"
  [ -z "$(others "$dst" big.dat)" ] || fail "the run after the kills left: $(others "$dst" big.dat)"
  rm -f "$dst/big.dat"
  head -c "$size" /dev/urandom >"$W/In/big.dat"
  echo "== a file saved by rename while it is copied: the new version stays, the copy goes"
  wine 'C:\Sortivo\sortivo.exe' run 'C:\Across\In' </dev/null >/dev/null 2>"$io/err" &
  run=$!
  saved=
  while kill -0 $run 2>/dev/null; do
    got=$(find "$dst" -maxdepth 1 -type f -printf '%s\n' 2>/dev/null | sort -n | tail -1)
    if [ "${got:-0}" -ge $((size / 3)) ]; then
      echo "the new version" >"$W/In/.saving" && mv "$W/In/.saving" "$W/In/big.dat" && saved=1
      break
    fi
  done
  wait $run
  rc=$?
  if [ -n "$saved" ]; then
    [ $rc -eq 1 ] && grep -q '^sortivo: error 70' "$io/err" || fail "saved during the copy: exit $rc: $(cat "$io/err")"
    [ "$(cat "$W/In/big.dat")" = "the new version" ] || fail "saved during the copy: the new version is lost"
    [ -z "$(others "$dst")" ] || fail "saved during the copy: left at the destination: $(others "$dst")"
  else
    fail "saved during the copy: the copy ended before the file could be saved"
  fi
  rm -f "$W/In/big.dat"
else
  echo "no file system of its own for $other (mounting is not allowed): the kill is not tried"
fi

echo "== undo from a read-only drive leaves each file at one place"
if mountpoint -q "$(unix_of "$other\\")"; then
  top=$(unix_of "$other\\") dst=$(unix_of "$other\\Moved")
  rm -rf "$dst" && mkdir -p "$dst"
  for f in a b; do echo "$f" >"$W/In/$f.dat"; done
  rules '.dat' "$other\\Moved"
  side_run tool 'C:\Across\In'
  [ "$error" = none ] && [ -f "$dst/a.dat" ] && [ -f "$dst/b.dat" ] || fail "the run before the undo: error $error"
  mount -o remount,ro "$top" || fail "remount read-only"
  wine 'C:\Sortivo\sortivo.exe' undo </dev/null >"$io/out" 2>"$io/err"
  rc=$?
  mount -o remount,rw "$top"
  [ $rc -eq 1 ] || fail "undo from a read-only drive: exit $rc: $(cat "$io/out" "$io/err")"
  grep -q 'error 70' "$io/out" || fail "undo from a read-only drive does not say why: $(cat "$io/out")"
  for f in a b; do
    [ -f "$dst/$f.dat" ] && [ ! -e "$W/In/$f.dat" ] || fail "undo from a read-only drive: $f.dat is at $(ls "$dst" "$W/In" | tr '\n' ' ')"
  done
else
  echo "no file system of its own for $other (mounting is not allowed): undo from a read-only drive is not tried"
fi

echo "== a file system mounted in a folder of C:: moves into it go across, and a part file left there goes"
# One drive, two volumes: the plug-in's moves there are copies, checked each
# time; sortivo.exe takes the folder for one on another volume.
inner=$W/Mounted
mkdir -p "$inner"
if mount -t tmpfs -o size=1m tmpfs "$inner" 2>/dev/null; then
  for side in plugin tool; do
    rm -rf "${inner:?}"/* "$inner"/.sortivo-part-* "$W/In" && mkdir -p "$W/In"
    for f in one two; do echo "$f" >"$W/In/inner-$f.dat"; done
    echo partial >"$inner/.sortivo-part-AbC123"
    rules 'inner-' 'C:\Across\Mounted'
    side_run "$side" 'C:\Across\In'
    [ "$error" = none ] || fail "into a mounted folder, $side: error $error"
    for f in one two; do
      [ "$(cat "$inner/inner-$f.dat" 2>/dev/null)" = "$f" ] && [ ! -e "$W/In/inner-$f.dat" ] ||
        fail "into a mounted folder, $side: inner-$f.dat did not move"
    done
  done
  # After sortivo.exe's run only the two files: the part file went.
  [ -z "$(others "$inner" inner-one.dat inner-two.dat)" ] || fail "into a mounted folder: left $(others "$inner" inner-one.dat inner-two.dat)"
  umount "$inner" || umount -l "$inner"
else
  echo "no file system of its own for a folder of C: (mounting is not allowed): not tried"
fi
rmdir "$inner" 2>/dev/null

echo "== odd names: sortivo.exe lists them all; an error names its file"
# Names that Wine passes through from the Unix folder: a device's name, a
# trailing dot or space (which the plain path form drops), a "?".
rules '' 'C:\Across\Moved'
odd=(aux.txt COM1.log 'dot.' 'space ' plain.txt)
reset_odd() { rm -rf "$W/In" "$W/Moved"; mkdir -p "$W/In" "$W/Moved"; for f in "$@"; do echo "$f" >"$W/In/$f"; done; }
reset_odd "${odd[@]}"
side_run tool 'C:\Across\In'
[ "$error" = none ] || fail "odd names, tool: error $error: $(cat "$io/err")"
for f in "${odd[@]}"; do
  [ "$(cat "$W/Moved/$f" 2>/dev/null)" = "$f" ] && [ ! -e "$W/In/$f" ] || fail "odd names, tool: '$f' did not move"
done
reset_odd "${odd[@]}"
side_run plugin 'C:\Across\In'
grep -qE 'Error .*C:\\Across\\In\\(dot\.|space )' "$io/out" || fail "odd names, plugin: the error names no file: $(grep Error "$io/out")"
reset_odd 'q?x.txt'
side_run tool 'C:\Across\In'
[ "$error" = 52 ] && grep -qF 'C:\Across\In\q?x.txt' "$io/err" || fail "a '?' in a name, tool: error $error: $(cat "$io/err")"
[ -f "$W/In/q?x.txt" ] || fail "a '?' in a name, tool: the file is gone"
side_run plugin 'C:\Across\In'
grep -qF 'C:\Across\In\q?x.txt' "$io/out" || fail "a '?' in a name, plugin: the error names no file: $(grep Error "$io/out")"

checks_done "moves to other drives: all checks passed"
