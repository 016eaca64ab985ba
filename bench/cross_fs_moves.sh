#!/usr/bin/env bash
# Moves across file systems: sortivo run against mv of the same files, and
# against mv followed by sync (sortivo flushes its copies before it removes
# their sources; mv leaves that to the kernel). Needs root (it mounts a tmpfs).
# Prints a Markdown table.
# Usage: bench/cross_fs_moves.sh BUILD_DIR [ROUNDS]
set -euo pipefail
SORTIVO=$(realpath "${1:?build dir}")/cli/sortivo
ROUNDS=${2:-5}
W=$(mktemp -d /var/tmp/sortivo-bench-XXXXXX)
cleanup() { umount -q "$W/tmpfs" 2>/dev/null || true; rm -rf "$W"; }
trap cleanup EXIT
mkdir -p "$W/tmpfs" "$W/disk"
mount -t tmpfs -o size=2g none "$W/tmpfs"
now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# one case: FROM TO COUNT KIB
bench() {
  local from=$1 to=$2 count=$3 kib=$4 mv=() mvs=() so=()
  mkdir -p "$from/recv" "$to/dest"
  HOME=$W "$SORTIVO" rules add --rules="$W/r.dtb" -- .bin "$to/dest" >/dev/null
  make() { for i in $(seq 1 "$count"); do head -c $((kib * 1024)) /dev/urandom >"$from/recv/f$i.bin"; done; sync; }
  for _ in $(seq 1 "$ROUNDS"); do
    make; local t0; t0=$(now); mv "$from/recv/"*.bin "$to/dest/"; local t1; t1=$(now); sync; local t2; t2=$(now)
    mv+=("$(echo "$t1 - $t0" | bc)"); mvs+=("$(echo "$t2 - $t0" | bc)"); rm -f "$to/dest/"*; sync
    make; t0=$(now); HOME=$W "$SORTIVO" run --quiet --rules="$W/r.dtb" "$from/recv" >/dev/null; t1=$(now)
    so+=("$(echo "$t1 - $t0" | bc)"); rm -f "$to/dest/"*; sync
  done
  local a b c
  a=$(printf '%s\n' "${mv[@]}" | median); b=$(printf '%s\n' "${mvs[@]}" | median); c=$(printf '%s\n' "${so[@]}" | median)
  printf '| %d x %d KiB | %s | %.3f s | %.3f s | %.3f s | %.2fx | %.2fx |\n' \
    "$count" "$kib" "$5" "$a" "$b" "$c" "$(echo "$c / $a" | bc -l)" "$(echo "$c / $b" | bc -l)"
  rm -rf "$from/recv" "$to/dest" "$W/r.dtb" "$W/r.dtb.journal" "$W/r.dtb.journals"
}
echo "Median of $ROUNDS rounds."
echo
echo "| Files | From, to | mv | mv + sync | sortivo run | Ratio to mv | Ratio to mv + sync |"
echo "|---|---|---|---|---|---|---|"
bench "$W/tmpfs" "$W/disk" 200 1024 "tmpfs to disk"
bench "$W/tmpfs" "$W/disk" 4 102400 "tmpfs to disk"
bench "$W/disk" "$W/tmpfs" 200 1024 "disk to tmpfs"
bench "$W/disk" "$W/tmpfs" 4 102400 "disk to tmpfs"
