#!/usr/bin/env python3
"""Writes the sample image stack: a red ball on black, cut into PNG slices.

data/stack/sliceNN.png are 32 x 32 pixel RGB images, one per z from 0 to 15, and
data/stack/slices.txt lists them in order, with paths relative to the repository root, so that
    slicesdf --in data/stack/slices.txt --id 255 0 0 --out ball.grid
run from the repository root computes the signed distance to the ball. The ball (radius 7
voxels, centre (15.5, 15.5, 7.5)) lies wholly inside the 32 x 32 x 16 volume, so its surface is
a boundary between red and black everywhere.

Only the standard library is used: zlib and struct write the PNG files. Running the script
again gives the same bytes.
"""

import os
import struct
import zlib

WIDTH, HEIGHT, SLICES = 32, 32, 16
CENTRE = (15.5, 15.5, 7.5)
RADIUS = 7.0
INSIDE = (255, 0, 0)
OUTSIDE = (0, 0, 0)


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, rows):
    """An 8-bit RGB PNG; rows are bytes objects of width * 3 bytes, top row first."""
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    raw = b"".join(b"\x00" + row for row in rows)  # filter type 0 (none) on every row
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def slice_rows(z):
    cx, cy, cz = CENTRE
    rows = []
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            inside = (x - cx) ** 2 + (y - cy) ** 2 + (z - cz) ** 2 <= RADIUS ** 2
            row += bytes(INSIDE if inside else OUTSIDE)
        rows.append(bytes(row))
    return rows


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    folder = os.path.join(root, "data", "stack")
    os.makedirs(folder, exist_ok=True)
    names = []
    for z in range(SLICES):
        name = "slice%02d.png" % z
        with open(os.path.join(folder, name), "wb") as f:
            f.write(png_bytes(WIDTH, HEIGHT, slice_rows(z)))
        names.append("data/stack/" + name)
    with open(os.path.join(folder, "slices.txt"), "w", newline="\n") as f:
        f.write("".join(n + "\n" for n in names))


if __name__ == "__main__":
    main()
