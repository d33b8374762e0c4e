"""Read grid files written by slicesdf and trisdf.

A grid file is seven header lines, each ended by one line feed, then the samples:

    G3
    1 FLOAT
    <nx> <ny> <nz>                  the resolutions along x, y and z
    <m_r0> <m_r1> <m_r2> <m_r3>     four lines: row r of the 4x4 grid-to-model transform
    nx*ny*nz little-endian 32-bit floats, x fastest, and nothing after them

    import quorgrid
    samples, transform = quorgrid.load("bunny.grid")
    samples[z, y, x]           # float32, shape (nz, ny, nx)
    transform @ [x, y, z, 1]   # model-space position of voxel (x, y, z)

The reader follows the same grammar as the C++ reader (lib/grid/GridFile.h states it) and
refuses everything else, with the same messages:
  - A header line holds at most 1024 bytes before its line feed. Its words are separated by
    single blanks: no leading, trailing or doubled blank, no tab, no carriage return.
  - Line 1 is "G3" and line 2 "1 FLOAT", byte for byte.
  - A resolution is 1 to 10 ASCII digits (leading zeros allowed) worth 0 to 2147483647.
  - A transform entry is a decimal number:
        [-] ( digits [ . [digits] ] | . digits ) [ (e|E) [+|-] digits ]
    with ASCII digits: no "+" in front, no "_", no hexadecimal, no "inf" or "nan" (all of which
    Python's float() would take). Its value rounded to the nearest double must be finite, and
    may be zero only when every digit before the exponent is 0 (a number too small for a double
    is refused like one too big).
  - The transform's last row is 0 0 0 1 by value ("-0" and "0.000" are 0).
  - Exactly nx*ny*nz*4 bytes follow the header, and the file is a regular file.
The writers print each transform entry with "%f" ("0.500000") when those six decimals read back
as the same float, else in the shortest exact "%.<N>g" form ("1e-07", "0.03870049"); both are
numbers of this grammar.

Malformed files raise ValueError with a message saying what is wrong; a file that cannot be
opened raises OSError. A file whose transform has a singular 3x3 linear part (a column of length
0 or not finite, or columns that span no volume), as gridtool refuses to convert, is still
returned, with a SingularTransformWarning that says why.
"""

import math
import os
import re
import stat
import warnings

import numpy as np

__all__ = ["load", "SingularTransformWarning"]

_MAX_LINE = 1024
_RESOLUTION = re.compile(rb"[0-9]{1,10}")
_NUMBER = re.compile(rb"-?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_NONZERO_DIGIT = re.compile(rb"[1-9]")
# The determinant of the unit columns below which they span no volume: far above the rounding of
# columns that are parallel or in one plane (about 1e-16), far below any real grid. gridtool
# (gridtool/GridTransform.cpp) decides alike.
_FLAT_VOLUME = 1e-12


class SingularTransformWarning(UserWarning):
    """The grid-to-model transform maps the grid onto less than a volume."""


def _quoted(line):
    shown = "".join(chr(c) if 0x20 <= c < 0x7F else "?" for c in line[:40])
    return '"' + shown + ('..."' if len(line) > 40 else '"')


def _line(f, path, number):
    line = f.readline(_MAX_LINE + 1)
    if not line.endswith(b"\n"):
        if len(line) > _MAX_LINE:
            raise ValueError(f"{path}: header line {number} is longer than {_MAX_LINE} bytes; not a grid file")
        raise ValueError(f"{path}: the header ends in line {number} (expected 7 header lines)")
    return line[:-1]


def _words(line):
    return line.split(b" ")


def _resolution(word):
    if not _RESOLUTION.fullmatch(word):
        return None
    value = int(word)
    return value if value <= 2**31 - 1 else None


def _entry(word):
    if not _NUMBER.fullmatch(word):
        return None
    value = float(word)
    mantissa = re.split(rb"[eE]", word)[0]
    if not math.isfinite(value) or (value == 0 and _NONZERO_DIGIT.search(mantissa)):
        return None
    return value


def _singular_reason(transform):
    """Why the 3x3 linear part is singular, in gridtool's words; None when it is not."""
    units = []
    for c, axis in enumerate("xyz"):
        column = [float(v) for v in transform[:3, c]]
        length = math.hypot(*column)
        name = f"column {c} (index axis {axis})"
        if not math.isfinite(length):
            return f"{name} is not finite"
        if length == 0:
            return f"{name} has length 0"
        units.append([v / length for v in column])
    u0, u1, u2 = units
    determinant = (u0[0] * (u1[1] * u2[2] - u1[2] * u2[1]) + u0[1] * (u1[2] * u2[0] - u1[0] * u2[2])
                   + u0[2] * (u1[0] * u2[1] - u1[1] * u2[0]))
    if not abs(determinant) >= _FLAT_VOLUME:
        return "the columns span no volume (determinant 0)"
    return None


def load(path):
    """Return (samples, transform) of a grid file.

    samples is a float32 array of shape (nz, ny, nx), indexed [z, y, x]; transform is the 4x4
    float64 matrix that maps grid index coordinates (x, y, z, 1) to model coordinates.
    """
    path = os.fspath(path)
    fd = os.open(path, os.O_RDONLY)
    try:
        info = os.fstat(fd)
        if not stat.S_ISREG(info.st_mode):
            raise ValueError(f"{path} is not a regular file")
    except BaseException:
        os.close(fd)
        raise
    with open(fd, "rb") as f:

        magic = _line(f, path, 1)
        if magic != b"G3":
            raise ValueError(f'{path}: not a grid file (line 1 is {_quoted(magic)}, expected "G3")')
        kind = _line(f, path, 2)
        if kind != b"1 FLOAT":
            words = _words(kind)
            if len(words) == 2 and words[0] == b"1":
                raise ValueError(f"{path}: element type {_quoted(words[1])} is not supported "
                                 "(grid files hold FLOAT samples)")
            raise ValueError(f'{path}: line 2 is {_quoted(kind)}, expected "1 FLOAT"')

        line = _line(f, path, 3)
        res = [_resolution(w) for w in _words(line)]
        if len(res) != 3 or None in res:
            raise ValueError(f"{path}: line 3 is {_quoted(line)}, expected three resolutions from 0 to 2147483647")
        nx, ny, nz = res

        rows = []
        for r in range(4):
            line = _line(f, path, 4 + r)
            row = [_entry(w) for w in _words(line)]
            if len(row) != 4 or None in row:
                raise ValueError(f"{path}: transform line {r + 1} (line {4 + r}) is {_quoted(line)}, "
                                 "expected four finite numbers")
            rows.append(row)
        transform = np.array(rows, dtype=np.float64)
        if not np.array_equal(transform[3], [0.0, 0.0, 0.0, 1.0]):
            raise ValueError(f"{path}: the transform's last row is not 0 0 0 1")

        count = nx * ny * nz
        available = max(info.st_size - f.tell(), 0)
        if 4 * count > available:
            raise ValueError(f"{path}: truncated: the header declares {nx} x {ny} x {nz} samples but only "
                             f"{available} sample bytes follow it")
        if 4 * count < available:
            raise ValueError(f"{path}: {available - 4 * count} bytes follow the last of the {count} samples")
        samples = np.fromfile(f, dtype="<f4", count=count)
        if samples.size != count:
            raise ValueError(f"{path}: read failed: {samples.size} of {count} samples read")
    # Only a file that reads completely warns.
    reason = _singular_reason(transform)
    if reason:
        warnings.warn(f"{path}: the grid-to-model transform's linear part is singular: {reason}, so the voxels have "
                      "no extent along some direction in model space", SingularTransformWarning, stacklevel=2)
    # Native float32 (no copy on little-endian machines), indexed [z, y, x].
    return samples.astype(np.float32, copy=False).reshape(nz, ny, nx), transform
