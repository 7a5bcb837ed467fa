#!/usr/bin/env python3
"""png_region.py PICTURE.png X Y WIDTH HEIGHT

Prints two words for a rectangle of a PNG picture (8-bit RGB or RGBA, as the
desktop program's --screenshot saves them): the number of "ink" pixels in
it (darker than mid-grey, as text is on the window's light background) and
a digest of its pixels, so that two renderings of the same region can be
told apart. Only the standard library: no imaging package is needed.
"""
import hashlib
import struct
import sys
import zlib


def read_png(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    if depth != 8 or colour not in (2, 6) or interlace:
        sys.exit(f"{path}: only 8-bit RGB/RGBA without interlace is read")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + b) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(line)
        prev = line
    return width, height, channels, rows


def main():
    path = sys.argv[1]
    x, y, w, h = (int(v) for v in sys.argv[2:6])
    width, height, channels, rows = read_png(path)
    if x + w > width or y + h > height:
        sys.exit(f"{path} is {width}x{height}; the region {x},{y} {w}x{h} lies outside")
    ink, digest = 0, hashlib.sha256()
    for row in rows[y:y + h]:
        part = row[x * channels:(x + w) * channels]
        digest.update(part)
        for i in range(0, len(part), channels):
            if part[i] + part[i + 1] + part[i + 2] < 3 * 128:
                ink += 1
    print(ink, digest.hexdigest()[:16])


if __name__ == "__main__":
    main()
