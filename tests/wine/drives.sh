#!/usr/bin/env bash
# Runs a Windows test program with two more drives in the prefix, made as
# dosdevices links: Y: on a folder of its own (another drive to move to) and,
# where mounting is allowed, X: on a 64 KiB tmpfs (a disk that fills up). The
# program finds them in SORTIVO_OTHER_DRIVE and SORTIVO_FULL_DRIVE (empty when
# there is none).
#   drives.sh PROGRAM.exe [ARGS...]   (inside run.sh: WINEPREFIX and TMPDIR set)
set -uo pipefail
dev=$WINEPREFIX/dosdevices
work=$(mktemp -d "$TMPDIR/drives.XXXXXX")
mkdir -p "$work/other" "$work/small"
ln -sfn "$work/other" "$dev/y:"
full=
if mount -t tmpfs -o size=64k tmpfs "$work/small" 2>/dev/null; then
  ln -sfn "$work/small" "$dev/x:"
  full=X:
fi
SORTIVO_OTHER_DRIVE=Y: SORTIVO_FULL_DRIVE=$full wine "$@"
rc=$?
rm -f "$dev/y:" "$dev/x:"
[ -n "$full" ] && umount "$work/small"
rm -rf "$work"
exit $rc
