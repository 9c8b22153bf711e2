#!/usr/bin/env python3
"""Draws the application icon (a red Z on a dark rounded square) at the
bundle sizes and writes the PNG, ICO and ICNS files beside this script.
Run it again after changing the drawing; the outputs are committed."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
BG = (10, 10, 12)
ACCENT = (220, 38, 38)


def coverage(x, y, size):
    """Samples the shape at (x, y) in [0, 1) units: 0 outside, 1 background, 2 accent."""
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return 0
    m, t = 0.24, 0.12  # margin of the letter, stroke thickness
    if m <= x <= 1 - m and (m <= y <= m + t or 1 - m - t <= y <= 1 - m):
        return 2
    # The diagonal from the top right to the bottom left of the letter.
    if m <= y <= 1 - m:
        u = (y - m) / (1 - 2 * m)
        xd = (1 - m) - u * (1 - 2 * m)
        if abs(x - xd) <= t * 0.75:
            return 2
    return 1


def render(size):
    ss = 4
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(ss):
                for sx in range(ss):
                    c = coverage((px + (sx + 0.5) / ss) / size, (py + (sy + 0.5) / ss) / size, size)
                    if c:
                        col = ACCENT if c == 2 else BG
                        acc[0] += col[0]; acc[1] += col[1]; acc[2] += col[2]; acc[3] += 255
            n = ss * ss
            a = acc[3] // n
            if a:
                k = acc[3] // 255
                row += bytes((acc[0] // k, acc[1] // k, acc[2] // k, a))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return rows


def png(size):
    rows = render(size)
    raw = b"".join(b"\0" + r for r in rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


p32, p128, p256 = png(32), png(128), png(256)
# The default window icon, compiled into the executable as raw RGBA.
write("32x32.rgba", b"".join(render(32)))
write("32x32.png", p32)
write("128x128.png", p128)
write("128x128@2x.png", p256)
# ICO holding PNG images (width/height 0 means 256).
entries, blobs, offset = b"", b"", 6 + 16 * 3
for size, data in ((32, p32), (128, p128), (256, p256)):
    entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
    blobs += data
    offset += len(data)
write("icon.ico", struct.pack("<HHH", 0, 1, 3) + entries + blobs)
# ICNS with PNG payloads: ic07 = 128x128, ic08 = 256x256.
body = b""
for tag, data in ((b"ic07", p128), (b"ic08", p256)):
    body += tag + struct.pack(">I", len(data) + 8) + data
write("icon.icns", b"icns" + struct.pack(">I", len(body) + 8) + body)
