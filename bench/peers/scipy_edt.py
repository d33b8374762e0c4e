#!/usr/bin/env python3
"""Peer timing for bench/peers.sh: scipy.ndimage.distance_transform_edt of a raw byte mask.

    scipy_edt.py <mask.raw> <nx> <ny> <nz>

The mask is x fastest, then y, then z; nonzero bytes are the region. Times one call of the
transform (the distance of every region voxel to the nearest voxel outside it; scipy runs it on
one thread), not the loading. Prints "transform: <seconds>" and a line of figures of the result.
"""
import sys
import time

import numpy as np
import scipy
from scipy import ndimage


def main(argv):
    if len(argv) != 5:
        sys.exit(f"usage: {argv[0]} <mask.raw> <nx> <ny> <nz>")
    nx, ny, nz = (int(v) for v in argv[2:5])
    mask = np.fromfile(argv[1], dtype=np.uint8)
    if mask.size != nx * ny * nz:
        sys.exit(f"{argv[1]}: {mask.size} bytes, not {nx} * {ny} * {nz}")
    mask = mask.reshape(nz, ny, nx) != 0
    start = time.perf_counter()
    distances = ndimage.distance_transform_edt(mask)
    seconds = time.perf_counter() - start
    print(f"transform: {seconds:.4f}")
    print(f"result: max {distances.max():.4f} nonzero {np.count_nonzero(distances)} "
          f"scipy {scipy.__version__} numpy {np.__version__}")


if __name__ == "__main__":
    main(sys.argv)
