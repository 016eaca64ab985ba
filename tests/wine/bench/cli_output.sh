#!/usr/bin/env bash
# sortivo.exe under Wine, each measure alternating with its baseline: a preview
# of 9999 files x 100 rules with its output to NUL (a character device, which
# the C run-time leaves unbuffered) beside the same preview to a file; and a
# preview of 9999 files against 75000 rule texts that no name holds beside 10
# such texts (matching that should not grow with the rules). Prints a table.
#   tests/wine/bench/cli_output.sh BUILD-DIR [repetitions]    (BUILD-DIR: the win32 build)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
reps=${2:-7}
work=$build/wine-bench-cli
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX=$work/prefix TMPDIR=$work/tmp
[ -d "$WINEPREFIX" ] && wineserver -k </dev/null >/dev/null 2>&1 || true
rm -rf "$work/prefix" "$work/tmp"
mkdir -p "$TMPDIR"
bash "$here/../prefix.sh" template "$work/template"
cp -a "$work/template" "$WINEPREFIX"
trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
wineserver -p </dev/null >/dev/null 2>&1

C=$WINEPREFIX/drive_c
mkdir -p "$C/Bench/In" "$C/Bench/d"
cp "$build/plugin/sortivo.exe" "$C/Bench/"
(cd "$C/Bench/In" && for i in $(seq -w 0 9998); do : >"Received_${i}_K$((10#$i % 100)).dat"; done)
# The rules files, records of 35 and 165 bytes: texts that take 1 % of the
# files each, and texts that no name holds.
record() { printf '%-35s%-165s' "$1" 'C:\Bench\d'; }
for j in $(seq -w 0 99); do record "_k$j."; done >"$C/Bench/take.dtb"
for j in $(seq 0 9); do record "$(printf '_nomatch%05d' "$j")"; done >"$C/Bench/few.dtb"
seq 0 74999 | awk '{ printf "%-35s%-165s", sprintf("_nomatch%05d", $1), "C:\\Bench\\d" }' >"$C/Bench/many.dtb"

# seconds RULES OUT: one preview's wall time.
seconds() {
  local s e
  s=$(date +%s%N)
  wine 'C:\Bench\sortivo.exe' preview --rules "C:\\Bench\\$1.dtb" 'C:\Bench\In' </dev/null >"$2" 2>&1
  e=$(date +%s%N)
  echo $(((e - s) / 1000))
}
# row NAME BASELINE-NAME: the medians of the two columns of $times (microseconds) and of their ratios.
row() {
  awk -v name="$1" -v base="$2" '
    { a[NR] = $1; b[NR] = $2; r[NR] = $1 / $2 }
    function median(v, n,   i, j, t) {
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return v[int((n + 1) / 2)]
    }
    END { ma = median(a, NR); mb = median(b, NR); mr = median(r, NR)
          printf "| %s | %.0f ms | %s | %.0f ms | %.2fx | %.2fx |\n", name, ma / 1000, base, mb / 1000, ma / mb, mr }' <<<"$times"
}
echo "Median of $reps repetitions; paired: the median of the repetitions' own ratios."
echo
echo "| Workload | sortivo.exe | Baseline | Baseline time | Ratio | Ratio, paired |"
echo "|---|---|---|---|---|---|"
times=$(for _ in $(seq "$reps"); do echo "$(seconds take /dev/null) $(seconds take "$work/out")"; done)
row "preview, 9999 files x 100 rules, output to NUL" "the same to a file"
times=$(for _ in $(seq "$reps"); do echo "$(seconds many "$work/out") $(seconds few "$work/out")"; done)
row "preview, 9999 files x 75000 rules, none match" "10 such rules"
