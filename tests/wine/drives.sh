#!/usr/bin/env bash
# Runs a Windows test program (or a test script) with more drives in the
# prefix, made as dosdevices links to folders and, where mounting is allowed,
# to file systems of their own:
#   Y: another drive to move to: a tmpfs of its own (moves to it copy), or a
#      plain folder where mounting is not allowed;
#   X: a 64 KiB tmpfs (a disk that fills up);
#   R: a read-only tmpfs holding in\one.dat ("read-only media"; 12 bytes);
#   E: an 8 MiB exFAT image (about 6 MiB free) through FUSE (exfat-fuse) on a
#      loop device, where both work.
# The program finds them in SORTIVO_OTHER_DRIVE, SORTIVO_FULL_DRIVE,
# SORTIVO_READONLY_DRIVE and SORTIVO_EXFAT_DRIVE (empty when there is none).
#   drives.sh PROGRAM.exe|SCRIPT [ARGS...]   (inside run.sh: WINEPREFIX and TMPDIR set)
set -uo pipefail
dev=$WINEPREFIX/dosdevices
work=$(mktemp -d "$TMPDIR/drives.XXXXXX")
mkdir -p "$work/other" "$work/small" "$work/ro" "$work/exfat"
mounted=() loop=
mounts() { mount "$@" 2>/dev/null && mounted=("${!#}" "${mounted[@]}"); }
cleanup() {
  rm -f "$dev/y:" "$dev/x:" "$dev/r:" "$dev/e:"
  local m
  for m in "${mounted[@]}"; do umount "$m" 2>/dev/null || umount -l "$m"; done
  [ -n "$loop" ] && losetup -d "$loop"
  rm -rf "$work"
}
trap cleanup EXIT

mounts -t tmpfs -o size=768m tmpfs "$work/other" ||
  echo "drives.sh: mounting is not allowed here: Y: is a plain folder on the same file system"
ln -sfn "$work/other" "$dev/y:"
full= readonly= exfat=
if mounts -t tmpfs -o size=64k tmpfs "$work/small"; then
  ln -sfn "$work/small" "$dev/x:"
  full=X:
fi
if mounts -t tmpfs -o size=1m tmpfs "$work/ro"; then
  mkdir "$work/ro/in" && printf 'read-only me' >"$work/ro/in/one.dat"
  if mount -o remount,ro "$work/ro" 2>/dev/null; then
    ln -sfn "$work/ro" "$dev/r:"
    readonly=R:
  fi
fi
loop=
if [ -c /dev/fuse ] && command -v mount.exfat-fuse >/dev/null && command -v mkfs.exfat >/dev/null; then
  truncate -s 8M "$work/exfat.img"
  # exfat-fuse wants a block device: the image through a loop device.
  if mkfs.exfat "$work/exfat.img" >/dev/null 2>&1 && loop=$(losetup -f --show "$work/exfat.img" 2>/dev/null) &&
     mount.exfat-fuse "$loop" "$work/exfat" >/dev/null 2>&1; then
    mounted=("$work/exfat" "${mounted[@]}")
    ln -sfn "$work/exfat" "$dev/e:"
    exfat=E:
  fi
fi
[ -n "$exfat" ] || echo "drives.sh: no exFAT drive here (FUSE, a loop device or exfat-fuse missing)"

export SORTIVO_OTHER_DRIVE=Y: SORTIVO_FULL_DRIVE=$full SORTIVO_READONLY_DRIVE=$readonly SORTIVO_EXFAT_DRIVE=$exfat
case $1 in
  *.exe) wine "$@" ;;
  *) "$@" ;;
esac
