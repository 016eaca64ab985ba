#!/usr/bin/env bash
# The stand-in host's headless tour: with --close-windows --screenshots it
# saves each window it closes as a PNG named from the title and says where.
# Each file must be a sound PNG (chunk CRCs, zlib stream, row size) of the
# window's size: its client area plus a frame, and not a blank capture.
# Runs inside run.sh.
set -uo pipefail
C=$WINEPREFIX/drive_c
shots=$C/HostShots
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

hex=$(printf '%s' 'C:\HostShotsInbox' | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -d ' \n')0000
trap "wine reg delete 'HKCU\\Software\\Microsoft\\MSNMessenger' /v FtReceiveFolder /f >/dev/null 2>&1; rm -rf '$shots' '$C/HostShotsInbox' '$C/Sortivo/Organisations.dtb'" EXIT
wine reg add 'HKCU\Software\Microsoft\MSNMessenger' /v FtReceiveFolder /t REG_BINARY /d "$hex" /f >/dev/null 2>&1 ||
  fail "wine reg add"
rm -rf "$shots" "$C/HostShotsInbox"
mkdir -p "$C/HostShotsInbox"

out=$(wine 'C:\Sortivo\sortivo-host.exe' --close-windows --screenshots 'C:\HostShots\run' \
        /srtvfiles /srtvopts /srtvabout /srtvabout 2>&1 | tr -d '\r')
rc=${PIPESTATUS[0]}
echo "$out" | sed 's/^/    /'
[ "$rc" -eq 0 ] || fail "host exit code $rc"
grep -qxF '[host] Try:  /srtvfiles  /srtvopts  /srtvabout' <<<"$out" || fail "no line with the commands to try"

# title | file | client width x height in pixels (the windows' layouts)
while IFS='|' read -r title file cw ch; do
  grep -qxF "[host] screenshot of \"$title\": C:\\HostShots\\run\\$file" <<<"$out" ||
    fail "no line for the screenshot of \"$title\" as $file"
  python3 - "$shots/run/$file" "$cw" "$ch" <<'PY' || fail "$file is not a PNG of the window"
import struct, sys, zlib
path, cw, ch = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
data = open(path, "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "signature"
pos, chunks = 8, []
while pos < len(data):
    n, = struct.unpack(">I", data[pos:pos + 4])
    kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
    crc, = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])
    assert zlib.crc32(kind + body) == crc, "CRC of %r" % kind
    chunks.append((kind, body))
    pos += 12 + n
assert [k for k, _ in chunks] == [b"IHDR", b"IDAT", b"IEND"], [k for k, _ in chunks]
w, h, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
assert (depth, colour) == (8, 2), "8-bit RGB"
rows = zlib.decompress(chunks[1][1])
assert len(rows) == h * (1 + 3 * w), "row data"
# The whole window: the client area and a frame with a caption, no more.
assert cw + 2 <= w <= cw + 16 and ch + 12 <= h <= ch + 40, "size %dx%d for a client area of %dx%d" % (w, h, cw, ch)
colours = {rows[y * (1 + 3 * w) + 1 + 3 * x:y * (1 + 3 * w) + 4 + 3 * x] for y in range(0, h, 3) for x in range(0, w, 3)}
assert len(colours) >= 8, "only %d colours: a blank capture" % len(colours)
print("    %s: %dx%d, %d colours sampled" % (path.rsplit("/", 1)[1], w, h, len(colours)))
PY
done <<'TABLE'
Files Organised|Files-Organised.png|281|62
Wrennic File Sortivo - Options|Wrennic-File-Sortivo-Options.png|464|375
About Wrennic File Sortivo|About-Wrennic-File-Sortivo.png|382|194
About Wrennic File Sortivo|About-Wrennic-File-Sortivo-2.png|382|194
TABLE
[ "$(ls "$shots/run" | wc -l)" -eq 4 ] || fail "expected 4 screenshots: $(ls "$shots/run" | tr '\n' ' ')"

if [ $failures -ne 0 ]; then echo "$failures check(s) failed"; exit 1; fi
echo "host screenshots: all checks passed"
