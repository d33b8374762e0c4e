#!/usr/bin/env python3
"""Writes the target region of a slice stack as a raw byte mask, for the peer programs of
bench/peers.sh.

    make_mask.py <slice list> <red> <green> <blue> <out.raw>

The list names one image per line, slice 0 first. A voxel is 1 where its pixel has the target
colour (as slicesdf's --id), else 0; bytes are x fastest, then y, then z (row 0 of each image is
y = 0). Prints "nx ny nz". The file is written under a temporary name and renamed when complete.
Needs numpy and Pillow (Debian: python3-numpy, python3-pil).
"""
import os
import sys

import numpy as np
from PIL import Image


def main(argv):
    if len(argv) != 6:
        sys.exit(f"usage: {argv[0]} <slice list> <red> <green> <blue> <out.raw>")
    listing, out = argv[1], argv[5]
    target = np.array([int(v) for v in argv[2:5]], dtype=np.uint8)
    with open(listing) as f:
        paths = [line.strip() for line in f if line.strip()]
    if not paths:
        sys.exit(f"{listing}: no slices")
    size = None
    partial = out + ".partial"
    with open(partial, "wb") as f:
        for path in paths:
            rgb = np.asarray(Image.open(path).convert("RGB"))
            if size is None:
                size = rgb.shape[:2]
            elif rgb.shape[:2] != size:
                sys.exit(f"{path}: {rgb.shape[1]} x {rgb.shape[0]}, not the first slice's size")
            f.write(np.all(rgb == target, axis=2).astype(np.uint8).tobytes())
    os.replace(partial, out)
    print(size[1], size[0], len(paths))


if __name__ == "__main__":
    main(sys.argv)
