"""Read grid files written by slicesdf and trisdf.

A grid file is a seven-line text header ("G3", "1 FLOAT", the resolutions nx ny nz, four lines
of the 4x4 grid-to-model transform row by row) followed by exactly nx*ny*nz little-endian
32-bit floats, x fastest.

    import quorgrid
    samples, transform = quorgrid.load("bunny.grid")
    samples[z, y, x]           # float32, shape (nz, ny, nx)
    transform @ [x, y, z, 1]   # model-space position of voxel (x, y, z)

Malformed files raise ValueError with a message saying what is wrong.
"""

import os

import numpy as np

__all__ = ["load"]

_MAX_LINE = 1024


def _line(f, path, number):
    line = f.readline(_MAX_LINE + 1)
    if not line.endswith(b"\n"):
        if len(line) > _MAX_LINE:
            raise ValueError(f"{path}: header line {number} is longer than {_MAX_LINE} bytes; not a grid file")
        raise ValueError(f"{path}: the header ends in line {number} (expected 7 header lines)")
    return line[:-1]


def _words(line):
    return line.split(b" ")


def load(path):
    """Return (samples, transform) of a grid file.

    samples is a float32 array of shape (nz, ny, nx), indexed [z, y, x]; transform is the 4x4
    float64 matrix that maps grid index coordinates (x, y, z, 1) to model coordinates.
    """
    path = os.fspath(path)
    with open(path, "rb") as f:
        if _line(f, path, 1) != b"G3":
            raise ValueError(f"{path}: not a grid file (line 1 is not \"G3\")")
        if _line(f, path, 2) != b"1 FLOAT":
            raise ValueError(f"{path}: line 2 is not \"1 FLOAT\"")
        words = _words(_line(f, path, 3))
        if len(words) != 3 or not all(w.isdigit() and int(w) <= 2**31 - 1 for w in words):
            raise ValueError(f"{path}: line 3 must hold three resolutions from 0 to 2147483647")
        nx, ny, nz = (int(w) for w in words)
        rows = []
        for r in range(4):
            words = _words(_line(f, path, 4 + r))
            try:
                row = [float(w) for w in words]
            except ValueError:
                row = []
            if len(row) != 4 or not all(np.isfinite(row)):
                raise ValueError(f"{path}: transform line {r + 1} must hold four finite numbers")
            rows.append(row)
        transform = np.array(rows, dtype=np.float64)
        if not np.array_equal(transform[3], [0.0, 0.0, 0.0, 1.0]):
            raise ValueError(f"{path}: the transform's last row is not 0 0 0 1")

        count = nx * ny * nz
        available = os.fstat(f.fileno()).st_size - f.tell()
        if available != 4 * count:
            raise ValueError(f"{path}: the header declares {nx} x {ny} x {nz} samples ({4 * count} bytes) "
                             f"but {available} bytes follow it")
        samples = np.fromfile(f, dtype="<f4", count=count)
        if samples.size != count:
            raise ValueError(f"{path}: read {samples.size} of {count} samples")
    # Native float32 (no copy on little-endian machines), indexed [z, y, x].
    return samples.astype(np.float32, copy=False).reshape(nz, ny, nx), transform
