#!/usr/bin/env python3
"""The program icon: sortivo.ico from the pixel grids sortivo-32.txt and
sortivo-16.txt, one character a pixel in the 16-colour palette below
(a space is transparent). Each image is stored at 4 bits per pixel.

    make_icon.py                 write sortivo.ico next to this script
    make_icon.py --check FILE    check FILE: two images, 32x32 and 16x16,
                                 4 bits per pixel, and the same bytes as the grids give
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# The standard 16-colour palette, by the letter that stands for it in the grids.
PALETTE = [
    ("K", (0x00, 0x00, 0x00)),  # black
    ("r", (0x80, 0x00, 0x00)),  # dark red
    ("g", (0x00, 0x80, 0x00)),  # dark green
    ("o", (0x80, 0x80, 0x00)),  # olive
    ("n", (0x00, 0x00, 0x80)),  # navy
    ("p", (0x80, 0x00, 0x80)),  # purple
    ("t", (0x00, 0x80, 0x80)),  # teal
    ("s", (0xC0, 0xC0, 0xC0)),  # silver
    ("d", (0x80, 0x80, 0x80)),  # dark grey
    ("R", (0xFF, 0x00, 0x00)),  # red
    ("G", (0x00, 0xFF, 0x00)),  # green
    ("Y", (0xFF, 0xFF, 0x00)),  # yellow
    ("B", (0x00, 0x00, 0xFF)),  # blue
    ("M", (0xFF, 0x00, 0xFF)),  # magenta
    ("C", (0x00, 0xFF, 0xFF)),  # cyan
    ("W", (0xFF, 0xFF, 0xFF)),  # white
]
INDEX = {ch: i for i, (ch, _) in enumerate(PALETTE)}
SIZES = (32, 16)


def read_grid(size):
    path = os.path.join(HERE, "sortivo-%d.txt" % size)
    with open(path, encoding="ascii") as f:
        rows = [line.rstrip("\n") for line in f]
    if len(rows) != size or any(len(r) != size for r in rows):
        sys.exit("%s: expected %d rows of %d characters" % (path, size, size))
    for y, row in enumerate(rows):
        for x, ch in enumerate(row):
            if ch != " " and ch not in INDEX:
                sys.exit("%s:%d:%d: unknown colour %r" % (path, y + 1, x + 1, ch))
    return rows


def padded(n):
    return (n + 3) & ~3


def image_bytes(rows):
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 4, 0, 0, 0, 0, 16, 0)
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for _, (r, g, b) in PALETTE)
    colour, mask = bytearray(), bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for x in range(0, size, 2):
            hi, lo = (INDEX.get(ch, 0) for ch in row[x:x + 2])
            line.append(hi << 4 | lo)
        colour += line + bytes(padded(len(line)) - len(line))
        bits = bytearray((size + 7) // 8)
        for x, ch in enumerate(row):
            if ch == " ":
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits + bytes(padded(len(bits)) - len(bits))
    return header + palette + bytes(colour) + bytes(mask)


def icon_bytes():
    images = [image_bytes(read_grid(s)) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", size, size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def check(path):
    with open(path, "rb") as f:
        data = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    problems = []
    if reserved != 0 or kind != 1:
        problems.append("not an icon file")
    if count != 2:
        problems.append("%d images, expected 2" % count)
    found = []
    for i in range(count):
        w, h, colours, _, planes, bpp, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        w, h = w or 256, h or 256
        bi = struct.unpack_from("<IiiHHI", data, offset)
        if bi[0] != 40:
            problems.append("image %d is not a DIB" % i)
            continue
        if (bi[1], bi[2] // 2) != (w, h):
            problems.append("image %d: header %dx%d, bitmap %dx%d" % (i, w, h, bi[1], bi[2] // 2))
        if bpp != 4 or bi[4] != 4 or colours != 16:
            problems.append("image %d: %d bits per pixel, %d colours" % (i, bi[4], colours))
        if offset + length > len(data):
            problems.append("image %d runs past the end of the file" % i)
        found.append((w, h))
    if sorted(found) != sorted((s, s) for s in SIZES):
        problems.append("sizes %s, expected 32x32 and 16x16" % found)
    if data != icon_bytes():
        problems.append("differs from the pixel grids: run make_icon.py")
    for p in problems:
        print("%s: %s" % (path, p), file=sys.stderr)
    return 1 if problems else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        return check(argv[2])
    if len(argv) != 1:
        sys.exit(__doc__)
    with open(os.path.join(HERE, "sortivo.ico"), "wb") as f:
        f.write(icon_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
