"""The tasks of the distributed transform, run on the workers: each reads its blocks from Zarr,
runs one of the library's passes on them and writes the result to Zarr, so that the only data a
worker holds is the blocks of the task it runs.

The volume has the numpy shape (n2, n1, n0); the library's resolution, boxes and spacings are
(x, y, z) = (n0, n1, n2). Pass 1 works on slabs of whole slices (z in [z0, z1)), pass 2 on boxes
of whole columns (y in [y0, y1), x in [x0, x1)).
"""

import numpy as np

from .. import _quor

_UINT32_MAX = 2 ** 32 - 1


def _labels_uint32(labels):
    """The labels as the library's C-ordered uint32 labels; ValueError for a value outside
    0 .. 2^32 - 1, as quor.signed_edt."""
    labels = np.asarray(labels)
    if labels.dtype.kind == "b" or (labels.dtype.kind == "u" and labels.dtype.itemsize <= 4):
        return np.ascontiguousarray(labels, dtype=np.uint32)
    if labels.size and (int(labels.min()) < 0 or int(labels.max()) > _UINT32_MAX):
        raise ValueError(f"labels must lie in 0 .. {_UINT32_MAX} (32 bits unsigned)")
    return np.ascontiguousarray(labels, dtype=np.uint32)


def signed_slab(source, z0, z1, full_res, spacing, target, values, inside, threads):
    """Pass 1 of the signed transform on the slices [z0, z1): the boundary seeds from the labels
    grown by one slice where the volume goes on (whole slices need no growth along y and x), then
    the x and y passes. Writes the engine's values and the region's flags; returns whether the
    slab holds the target."""
    g0, g1 = max(z0 - 1, 0), min(z1 + 1, full_res[2])
    labels = _labels_uint32(source[g0:g1] if not isinstance(source, np.ndarray) else source)
    seeds, flags, found = _quor.pass_box_seeds(labels, full_res, (0, 0, z0), (full_res[0], full_res[1], z1 - z0),
                                               target, threads)
    del labels
    values[z0:z1] = _quor.pass_slices(seeds, full_res, spacing, threads)
    inside[z0:z1] = flags
    return bool(found)


def zero_slab(source, z0, z1, full_res, spacing, values, threads):
    """Pass 1 of the unsigned transform on the slices [z0, z1): the zero voxels are the seeds.
    Returns whether the slab holds one."""
    block = np.asarray(source[z0:z1] if not isinstance(source, np.ndarray) else source)
    seeds = np.ascontiguousarray(block == 0).view(np.uint8)
    del block
    values[z0:z1] = _quor.pass_slices(seeds, full_res, spacing, threads)
    return bool(seeds.any())


def _drop_chunks(array, y0, y1, x0, x1):
    """Removes the scratch chunks of the columns y in [y0, y1), x in [x0, x1): the task that read
    them is the only one that does, and removing them here spreads the removal over the workers
    and frees the storage as pass 2 goes."""
    cz, cy, cx = array.chunks
    separator = getattr(array, "_dimension_separator", None) or "."
    prefix = array.path + "/" if array.path else ""
    keys = [f"{prefix}{k}{separator}{j}{separator}{i}" for k in range(-(-array.shape[0] // cz))
            for j in range(y0 // cy, -(-y1 // cy)) for i in range(x0 // cx, -(-x1 // cx))]
    store = array.store
    for key in keys:
        try:
            del store[key]
        except KeyError:  # a chunk of the fill value is never written
            pass


def column_box(values, inside, out, y0, y1, x0, x1, full_res, spacing, threads):
    """Pass 2 on the columns y in [y0, y1), x in [x0, x1): the z pass, then the float distances,
    negated where the region's flags are set (signed) or not (inside None: unsigned)."""
    block = np.ascontiguousarray(values[:, y0:y1, x0:x1], dtype=np.uint32)
    _drop_chunks(values, y0, y1, x0, x1)
    _quor.pass_columns(block, full_res, spacing, x0, y0, threads)
    flags = None
    if inside is not None:
        flags = np.ascontiguousarray(inside[:, y0:y1, x0:x1], dtype=np.uint8)
        _drop_chunks(inside, y0, y1, x0, x1)
    _quor.pass_finish(block, flags, full_res, spacing, threads)
    out[:, y0:y1, x0:x1] = block.view(np.float32)


def infinite_box(out, y0, y1, x0, x1):
    """The unsigned transform of a volume without zero voxels: no voxel has a nearest zero."""
    out[:, y0:y1, x0:x1] = np.full((out.shape[0], y1 - y0, x1 - x0), np.inf, np.float32)
