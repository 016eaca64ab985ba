#!/usr/bin/env bash
# The stand-in host's headless tour: with --close-windows --screenshots it
# saves each window it closes as a PNG named from the title and says where.
# Each file must be a sound PNG (chunk CRCs and order, zlib stream, row size
# and filters) of the window's size: its client area plus a frame, and not a
# blank capture.
# Runs inside run.sh.
set -uo pipefail
. "$(dirname "$0")/lib.sh"
C=$WINEPREFIX/drive_c
shots=$C/HostShots

trap "clear_receive_folder; rm -rf '$shots' '$C/HostShotsInbox' '$C/Sortivo/Organisations.dtb'" EXIT
set_receive_folder 'C:\HostShotsInbox' || fail "wine reg add"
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
kinds = [k for k, _ in chunks]
# IHDR first, IEND last, the image data in consecutive IDAT chunks.
assert kinds[0] == b"IHDR" and kinds[-1] == b"IEND" and kinds.count(b"IEND") == 1, kinds
first = kinds.index(b"IDAT")
last = len(kinds) - 1 - kinds[::-1].index(b"IDAT")
assert set(kinds[first:last + 1]) == {b"IDAT"}, kinds
w, h, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
assert (depth, colour, interlace) == (8, 2, 0), "8-bit RGB, not interlaced"
data = zlib.decompress(b"".join(body for _, body in chunks[first:last + 1]))
stride = 3 * w
assert len(data) == h * (1 + stride), "row data"
# Undo each row's filter (none, sub, up, average, Paeth).
pixels, prior = [], bytearray(stride)
for y in range(h):
    kind, row = data[y * (1 + stride)], bytearray(data[y * (1 + stride) + 1:(y + 1) * (1 + stride)])
    assert kind <= 4, "filter %d" % kind
    for i in range(stride):
        a = row[i - 3] if i >= 3 else 0
        b, c = prior[i], prior[i - 3] if i >= 3 else 0
        if kind == 1: row[i] = (row[i] + a) & 0xFF
        elif kind == 2: row[i] = (row[i] + b) & 0xFF
        elif kind == 3: row[i] = (row[i] + (a + b) // 2) & 0xFF
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
    pixels.append(bytes(row))
    prior = row
# The whole window: the client area and a frame with a caption, no more.
assert cw + 2 <= w <= cw + 16 and ch + 12 <= h <= ch + 40, "size %dx%d for a client area of %dx%d" % (w, h, cw, ch)
colours = {pixels[y][3 * x:3 * x + 3] for y in range(0, h, 3) for x in range(0, w, 3)}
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

checks_done "host screenshots: all checks passed"
