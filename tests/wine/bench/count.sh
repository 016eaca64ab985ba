#!/usr/bin/env bash
# Counts what a file costs under Wine, beside the MoveFileW loop making the
# same moves in the same order: the wineserver's requests (its -d1 trace) and
# the system calls (strace -c -f of the wine processes, strace -c of the
# wineserver) of "/srtvfiles" through the stand-in host, of sortivo.exe run,
# and of the loop, each a process of its own: 9999 files x 100 rules less the
# same over no files, a file. Not a test; prints a Markdown table.
#   tests/wine/bench/count.sh BUILD-DIR    (BUILD-DIR: the win32 build)
#   tests/wine/bench/count.sh BUILD-DIR --time [repetitions]
# The second times the same three processes instead, over 9999 files and
# over none, one after the other on freshly made files and in another order
# each repetition: the medians, and the median of each repetition's own
# ratio to the loop.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
work=$build/wine-count
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$work/prefix TMPDIR=$work/tmp
. "$here/../lib.sh"
[ -d "$WINEPREFIX" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
rm -rf "$work/prefix" "$work/tmp" "$work/out"
mkdir -p "$TMPDIR" "$work/out"
bash "$here/../prefix.sh" template "$work/template"
cp -a "$work/template" "$WINEPREFIX"
start_xvfb "$work/run" || { echo "count.sh: could not start Xvfb" >&2; exit 1; }
export DISPLAY=$(cat "$work/run/display")
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true; stop_xvfb "$work/run"' EXIT
S=$WINEPREFIX/drive_c/Sortivo
mkdir -p "$S"
cp "$build/plugin/FileSortivo.dll" "$build/plugin/sortivo.exe" "$build/host/sortivo-host.exe" \
  "$build/tests/wine/bench/sortivo-wine-bench.exe" "$build/tests/wine/bench/sortivo-wine-moveloop.exe" "$S/"
wineserver -p </dev/null >/dev/null 2>&1
wine regsvr32 /s 'C:\Sortivo\FileSortivo.dll' </dev/null >/dev/null 2>&1
set_receive_folder 'C:\Count\w1\recv'

side() {  # loop|tool|host
  case $1 in
  loop) wine 'C:\Sortivo\sortivo-wine-moveloop.exe' 'C:\Count\w1\recv' 'C:\Count\w1\d' ;;
  tool) wine 'C:\Sortivo\sortivo.exe' run 'C:\Count\w1\recv' --rules 'C:\Sortivo\Organisations.dtb' ;;
  host) wine 'C:\Sortivo\sortivo-host.exe' --close-windows /srtvfiles ;;
  esac </dev/null >/dev/null 2>&1
}
prepare() {  # files: 9999 or 0
  wine 'C:\Sortivo\sortivo-wine-bench.exe' --prepare 'C:\Count' </dev/null >/dev/null 2>&1
  [ "$1" -gt 0 ] || find "$WINEPREFIX/drive_c/Count/w1/recv" -type f -delete
  rm -rf "$S/Organisations.dtb.journals"
}
# A fresh wineserver, its helper processes started, so that only the side is counted.
server() {  # log [-d1]
  local log=$1; shift
  wineserver -k </dev/null >/dev/null 2>&1 || true
  wineserver -w </dev/null >/dev/null 2>&1 || true
  (wineserver -f -p "$@" </dev/null >/dev/null 2>"$log" &)
  sleep 0.5
  wine cmd /c exit </dev/null >/dev/null 2>&1
}
if [ "${2:-}" = --time ]; then
  reps=${3:-7}
  sides=(loop tool host)
  for n in 0 9999; do
    for r in $(seq "$reps"); do
      line="$n"
      for k in 0 1 2; do
        s=${sides[$(((r + k) % 3))]}
        # Over no files a run changes nothing that the next one sees.
        [ $n -eq 0 ] && [ $((r + k)) -gt 1 ] || prepare $n
        t0=$(date +%s%N)
        side $s
        t1=$(date +%s%N)
        line="$line $s=$(((t1 - t0) / 1000000))"
      done
      echo "$line"
    done
  done >"$work/out/times"
  python3 - "$work/out/times" "$(uptime)" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    n, *pairs = line.split()
    rows.setdefault(n, []).append(dict((k, int(v)) for k, v in (p.split('=') for p in pairs)))
print(f'{len(rows["9999"])} repetitions; {sys.argv[2].strip()}\n')
print('| Files | MoveFileW loop | sortivo.exe run | ratio, paired | "/srtvfiles" | ratio, paired |\n|---|---|---|---|---|---|')
for n in ('9999', '0'):
    reps = rows[n]
    med = lambda s: statistics.median(r[s] for r in reps)
    ratio = lambda s: statistics.median(r[s] / r['loop'] for r in reps)
    print(f'| {n} | {med("loop"):.0f} ms | {med("tool"):.0f} ms | {ratio("tool"):.2f}x | {med("host"):.0f} ms | {ratio("host"):.2f}x |')
PY
  exit 0
fi
for s in loop tool host; do
  for n in 0 9999; do
    o=$work/out/$s-$n
    prepare $n
    server "$o.trace" -d1
    from=$(wc -l <"$o.trace")
    side $s
    tail -n +"$from" "$o.trace" | grep -oE '^[0-9a-f]{4}: [a-z_]+\(\) = ' | sed 's/^....: //; s/() = $//' | sort | uniq -c >"$o.requests"
    rm -f "$o.trace"
    prepare $n
    server /dev/null
    strace -c -o "$o.server" -p "$(pgrep -n -f 'wineserver.* -f -p$')" &
    tracer=$!
    sleep 0.5
    strace -f -c -o "$o.calls" bash -c "$(declare -f side); side $s"
    kill -INT $tracer
    wait $tracer || true
  done
done
python3 - "$work/out" <<'PY'
import collections, sys
out = sys.argv[1]
def requests(f):
    c = collections.Counter()
    for line in open(f):
        n, name = line.split()
        c[name] += int(n)
    return c
def calls(f):
    c = collections.Counter()
    for line in open(f):
        p = line.split()
        if len(p) >= 5 and p[0][0].isdigit() and p[-1] != 'total': c[p[-1]] += int(p[3])
    return c
def per(side, kind, read, only=None):
    a, b = read(f'{out}/{side}-9999.{kind}'), read(f'{out}/{side}-0.{kind}')
    keys = only or set(a) | set(b)
    return sum(a[k] - b[k] for k in keys) / 9999
sides = ('loop', 'tool', 'host')
print('| A file\'s work | MoveFileW loop | sortivo.exe run | "/srtvfiles" |\n|---|---|---|---|')
for label, kind, read, only in (('wineserver requests', 'requests', requests, None),
                                ('system calls of the program', 'calls', calls, None),
                                ('of which statx', 'calls', calls, ['statx']),
                                ('of which getdents64', 'calls', calls, ['getdents64']),
                                ('system calls of the wineserver', 'server', calls, None)):
    print(f'| {label} | ' + ' | '.join('%.1f' % per(s, kind, read, only) for s in sides) + ' |')
PY
