#!/usr/bin/python3
"""Writes the slice stack of bench/outofcore.sh: NZ slices of NX x NY 8-bit RGB PNGs (slice0000.png,
...) and the list stack.txt, one absolute path a line, into a folder given on the command line.

The region is red (255 0 0) on black: two overlapping balls along z (radius 0.4 NX, centres at a
quarter and at three quarters of the depth). The list is written last, under a temporary name, so
an interrupted run leaves no list. Usage: make_outofcore_stack.py <folder> [NX NY NZ]
(default 1024 1024 2048).
"""
import os
import sys
from multiprocessing import Pool

import numpy as np
from PIL import Image


def slice_image(args):
    folder, nx, ny, nz, z = args
    name = os.path.join(folder, "slice%04d.png" % z)
    if os.path.exists(name):
        return name
    y, x = np.ogrid[:ny, :nx]
    inside = np.zeros((ny, nx), bool)
    r = 0.4 * nx
    for cz in (0.25 * nz, 0.75 * nz):
        dz = z + 0.5 - cz
        if abs(dz) < r:
            inside |= (x + 0.5 - nx / 2) ** 2 + (y + 0.5 - ny / 2) ** 2 + dz * dz < r * r
    rgb = np.zeros((ny, nx, 3), np.uint8)
    rgb[inside, 0] = 255
    part = name + ".partial"
    Image.fromarray(rgb).save(part, format="PNG", compress_level=1)
    os.replace(part, name)
    return name


def main():
    folder = os.path.abspath(sys.argv[1])
    nx, ny, nz = (int(v) for v in sys.argv[2:5]) if len(sys.argv) >= 5 else (1024, 1024, 2048)
    os.makedirs(folder, exist_ok=True)
    with Pool(8) as pool:
        names = pool.map(slice_image, [(folder, nx, ny, nz, z) for z in range(nz)])
    listing = os.path.join(folder, "stack.txt")
    with open(listing + ".partial", "w") as out:
        out.write("".join(n + "\n" for n in names))
    os.replace(listing + ".partial", listing)


if __name__ == "__main__":
    main()
