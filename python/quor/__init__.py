"""Exact Euclidean distance transforms of numpy arrays: the computations of slicesdf and trisdf.

    import numpy as np
    import quor
    mask = np.zeros((64, 64, 64), bool); mask[16:48, 16:48, 16:48] = True
    d = quor.edt(mask)                          # as scipy.ndimage.distance_transform_edt(mask)
    s = quor.signed_edt(labels, 7)              # slicesdf's signed distance to label 7's boundary
    v, f = quor.read_mesh("bunny.ply")
    d, transform = quor.mesh_distance(v, f, depth=7, signed=True)   # trisdf --depth 7 --signed
    quor.save("bunny.grid", d, transform); d, transform = quor.load("bunny.grid")

Arrays are indexed (z, y, x) in C order, as numpy and scipy index volumes; the library's grids,
grid files and transforms are (x, y, z), so a transform maps (x, y, z, 1), the reversed numpy
index, to model space. Spacings and voxel sizes are given in (z, y, x) order, as scipy's
`sampling`. Arrays in another order, with other strides or in the other byte order are copied
first; element types that do not fit are refused with TypeError.

Results are new float32 arrays that own the library's memory, made without a copy. The work runs
with the GIL released on the library's OpenMP workers: `threads` of them, every processor when
None. Ctrl-C interrupts a long call within a fraction of a second when it was made from the main
thread (KeyboardInterrupt; nothing is returned or written). The library's errors are ValueError
with its message, files that cannot be opened or written OSError, and a failed allocation
MemoryError. progress=True draws the programs' progress line on standard error when it is a
terminal.
"""

import collections
import numbers
import operator
import os
import warnings

import numpy as np

try:
    from . import _quor
except ImportError as error:
    raise ImportError("quor's extension _quor is missing here: import the built package (PYTHONPATH=<build>/python "
                      "or an installed one), not the source folder python/quor") from error

__all__ = ["edt", "signed_edt", "mesh_distance", "mesh_closure", "read_mesh", "load", "save",
           "MeshClosure", "OpenMeshWarning"]

_UINT32_MAX = 2 ** 32 - 1
_INT32_MAX = 2 ** 31 - 1


class OpenMeshWarning(UserWarning):
    """mesh_distance(signed=True) on a mesh that does not close up: the sign follows the
    generalized winding number wherever it lands (trisdf warns alike)."""


MeshClosure = collections.namedtuple(
    "MeshClosure", ["boundary_edges", "non_manifold_edges", "misoriented_edges"])
MeshClosure.__doc__ = """How far a mesh is from closed: undirected edges used by one triangle,
by more than two, and by two that run it the same way. All 0 for a closed, consistently
oriented mesh."""


def _threads(threads):
    """None (every processor, passed as 0) or a positive count."""
    if threads is None:
        return 0
    threads = operator.index(threads)
    if threads < 1:
        raise ValueError(f"threads must be at least 1 (or None for every processor), not {threads}")
    return threads


def _native_c_order(array):
    """The array itself when it is C-contiguous, aligned and in native byte order, else a copy
    that is."""
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    return np.require(array, requirements=["C_CONTIGUOUS", "ALIGNED"])


def _integer_array(values, what):
    """values as an array of bool or integer elements, refused (TypeError) otherwise."""
    array = np.asarray(values)
    if array.dtype.kind not in "biu":
        raise TypeError(f"{what} must have bool or integer elements, not {array.dtype}"
                        + (f" (for a float array pass {what} != 0)" if array.dtype.kind == "f" else ""))
    return array


def _as_volume(array, what):
    """A 3-D view of a 1-D, 2-D or 3-D array, the missing leading axes of length 1."""
    if array.ndim == 0 or array.ndim > 3:
        raise ValueError(f"{what} must have 1, 2 or 3 dimensions, not {array.ndim}")
    return array.reshape((1,) * (3 - array.ndim) + array.shape)


def _lengths_xyz(values, ndim, what):
    """Positive finite lengths given as scipy's `sampling` is, one number or one per axis in
    (z, y, x) order, as the library's (x, y, z), padded with 1 for missing leading axes."""
    lengths = np.asarray(values, dtype=np.float64)
    if lengths.ndim == 0:
        lengths = np.full(ndim, float(lengths))
    if lengths.shape != (ndim,):
        raise ValueError(f"{what} must be one number or {ndim} (one per axis), got {lengths.size}")
    if not np.all(np.isfinite(lengths)) or not np.all(lengths > 0):
        raise ValueError(f"{what} must be positive and finite, got {tuple(lengths)}")
    return tuple(float(v) for v in lengths[::-1]) + (1.0,) * (3 - ndim)


def edt(input, spacing=None, threads=None, return_indices=False, multilabel=False, border=False, progress=False):
    """The distance from every nonzero voxel of `input` to the nearest zero voxel, with the
    meaning of scipy.ndimage.distance_transform_edt(input, sampling=spacing): float32, zero at
    zero voxels, in voxels or in the units of `spacing` (one number or one per axis, z first).

    `input` is bool or integer, with 1 to 3 dimensions (fewer are a volume with leading axes of
    length 1). Without a spacing (or with all sides 1) each distance is the correctly rounded
    square root of the exact squared distance, so it is the float32 of scipy's result; with one,
    it is the float32 of the nearest zero voxel's distance, within one unit in the last place
    where two zero voxels are about equally near. Unlike scipy, an input without any zero voxel
    gives +inf everywhere (scipy measures from a point outside the array). An empty input gives
    an empty result; a side above 32768 is a ValueError.

    return_indices=True returns (distances, indices): indices is int32 of shape
    (input.ndim,) + input.shape, scipy's layout, each column the coordinates of a nearest zero
    voxel, so input[tuple(indices)] is 0 everywhere. The distance is exactly that voxel's. Of
    several equally near zeros it names the first in C order (without a spacing always; with one
    wherever double arithmetic can order them). Without any zero voxel every index is -1.

    multilabel=True measures every label at once: each voxel of label L != 0 gets its distance to
    the nearest voxel whose label is not L (0 included), label-0 voxels 0, in one pass whatever
    the number of labels; with return_indices the voxel measured to (a label-0 voxel names
    itself). Labels are bool or integer of up to 64 bits, each value its own label (negative ones
    too), read where they lie without a copy; floats are a TypeError.
    border=True (only with multilabel, else ValueError) surrounds the array with a layer of
    label 0 one voxel thick, so indices may name -1 or an axis's length there; without it an
    array of a single label has no other label and holds +inf.
    """
    if border and not multilabel:
        raise ValueError("border=True needs multilabel=True")
    if multilabel:
        return _multilabel_edt(input, spacing, threads, return_indices, bool(border), progress)
    volume = _native_c_order(_as_volume(_integer_array(input, "input"), "input"))
    lengths = None if spacing is None else _lengths_xyz(spacing, np.ndim(input), "spacing")
    shape = np.shape(input)
    if return_indices:
        indices = np.empty((len(shape),) + shape, np.int32)
        if volume.size == 0:
            return np.zeros(shape, np.float32), indices
        result = _quor.edt_indices(volume, lengths, _threads(threads), bool(progress), indices)
        return (result if result.shape == shape else result.reshape(shape)), indices
    if volume.size == 0:
        return np.zeros(shape, np.float32)
    result = _quor.edt(volume, lengths, _threads(threads), bool(progress))
    return result if result.shape == shape else result.reshape(shape)


def _multilabel_edt(input, spacing, threads, return_indices, border, progress):
    array = np.asarray(input)
    if array.dtype.kind not in "biu":
        raise TypeError(f"multilabel=True needs bool or integer labels, not {array.dtype}")
    volume = _native_c_order(_as_volume(array, "input"))
    lengths = None if spacing is None else _lengths_xyz(spacing, array.ndim, "spacing")
    shape = array.shape
    # The border layer lies along the input's own axes only, not along the added leading ones.
    along = tuple(border and axis < array.ndim for axis in range(3))  # x, y, z
    indices = np.empty((len(shape),) + shape, np.int32) if return_indices else None
    if volume.size == 0:
        result = np.zeros(shape, np.float32)
    else:
        result = _quor.multilabel_edt(volume, lengths, along, _threads(threads), bool(progress), indices)
        result = result if result.shape == shape else result.reshape(shape)
    return (result, indices) if return_indices else result


def signed_edt(labels, label, spacing=None, threads=None, progress=False):
    """What slicesdf computes for the label `label`: the signed distance to the boundary of its
    region, float32, negative inside, -0.0 on the boundary voxels (the label's voxels with one
    of their 26 neighbours of another label; the array's border is not a boundary), in voxels or
    in the units of `spacing` (one number or one per axis, z first: slicesdf's --spacing sx sy sz
    is spacing=(sz, sy, sx)).

    `labels` is a bool or integer array of 1 to 3 dimensions whose values lie in 0 .. 2^32 - 1,
    and `label` such an integer (ValueError otherwise). A region that fills the array holds minus
    the length of the array's diagonal; labels without any voxel of `label` are a ValueError.
    """
    volume = _native_c_order(_as_volume(_integer_array(labels, "labels"), "labels"))
    label = operator.index(label)
    if not 0 <= label <= _UINT32_MAX:
        raise ValueError(f"label must lie in 0 .. {_UINT32_MAX} (32 bits unsigned), not {label}")
    lengths = None if spacing is None else _lengths_xyz(spacing, np.ndim(labels), "spacing")
    result = _quor.signed_edt(volume, label, lengths, _threads(threads), bool(progress))
    return result if result.shape == np.shape(labels) else result.reshape(np.shape(labels))


def _vertices(vertices):
    array = np.asarray(vertices)
    if array.dtype.kind not in "fiu":
        raise TypeError(f"vertices must be real numbers, not {array.dtype}")
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"vertices must have the shape (n, 3), not {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float64)


def _faces(faces, vertex_count=None):
    """faces as an (m, 3) int32 array, every index checked against the vertex list."""
    array = np.asarray(faces)
    if array.dtype.kind not in "iu":
        raise TypeError(f"faces must be integers, not {array.dtype}")
    if array.ndim != 2 or array.shape[1] != 3:
        raise ValueError(f"faces must have the shape (m, 3), not {array.shape}")
    if array.size:
        low, high = int(array.min()), int(array.max())
        limit = _INT32_MAX if vertex_count is None else vertex_count - 1
        if low < 0 or high > limit:
            bad = low if low < 0 else high
            raise ValueError(f"faces hold the vertex index {bad}, outside 0 .. {limit}")
    return np.ascontiguousarray(array, dtype=np.int32)


def mesh_distance(vertices, faces, depth=8, scale=2.0, radius=-1, signed=False, voxel=None, pad=3,
                  threads=None, progress=False, fill="sweeps", return_triangles=False):
    """What trisdf computes for the mesh with the same settings: returns (distances,
    transform), the distances float32 indexed (z, y, x) and the grid-to-model transform as the
    grid file holds it (4x4 float64 holding float32 values; it maps (x, y, z, 1)).

    depth, scale, radius and signed are trisdf's --depth, --scale (read as a float32, as trisdf
    reads it), --radius and --signed. voxel (one size, or three in (z, y, x) order) and pad are
    --voxel and --pad: a grid of that voxel size over the mesh's bounds with pad voxels of
    margin, distances in model units; depth and scale then keep their defaults, and pad applies
    only with voxel (trisdf refuses both mistakes). With signed=True the mesh's closure decides
    how the sign is found, as in trisdf, and an open mesh gives an OpenMeshWarning. fill is
    --fill, what the voxels beyond the band get with a radius of 0 or more: "sweeps", "nearest"
    or "none" (+inf); another fill than "sweeps" without a radius is a ValueError.

    vertices: (n, 3) real, all finite; faces: (m, 3) integers in 0 .. n - 1; an empty list of
    either is a ValueError.

    return_triangles=True is trisdf's --triangles: a third item, int32 indexed (z, y, x), the row
    of `faces` whose triangle each voxel's value was measured to (on the exact path the lowest
    triangle through the voxel's nearest surface voxel), -1 where there is none.
    """
    vertex_array = _vertices(vertices)
    if len(vertex_array) > _INT32_MAX + 1:
        raise ValueError("more vertices than 32-bit face indices can reach")
    face_array = _faces(faces, len(vertex_array))
    if voxel is None:
        voxel_xyz = None
        if operator.index(pad) != 3:
            raise ValueError("pad applies only with voxel")
    else:
        voxel_xyz = _lengths_xyz(voxel, 3, "voxel")
        if operator.index(depth) != 8 or scale != 2.0:
            raise ValueError("depth and scale do not apply with voxel")
    if not isinstance(scale, numbers.Real):
        raise TypeError(f"scale must be a real number, not {type(scale).__name__}")
    if not isinstance(fill, str):
        raise TypeError(f"fill must be a string, not {type(fill).__name__}")
    if fill != "sweeps" and operator.index(radius) < 0:
        raise ValueError("fill applies only with a radius of 0 or more")
    distances, transform, closure, triangles = _quor.mesh_distance(
        vertex_array, face_array, operator.index(depth), float(scale), operator.index(radius), bool(signed),
        voxel_xyz, operator.index(pad), fill, _threads(threads), bool(progress), bool(return_triangles))
    if closure is not None and any(closure):
        warnings.warn("Mesh is not closed ({} boundary, {} non-manifold, {} misoriented edges): the sign "
                      "follows the generalized winding number".format(*closure), OpenMeshWarning, stacklevel=2)
    if return_triangles:
        return distances, transform, triangles
    return distances, transform


def mesh_closure(faces, threads=None):
    """The MeshClosure counts of a triangle list ((m, 3) integers, none negative), as trisdf
    prints them for --signed."""
    return MeshClosure(*_quor.mesh_closure(_faces(faces), _threads(threads)))


def _readable(path):
    """The path as a string, once it opens for reading: OSError (FileNotFoundError, ...) if not."""
    path = os.fsdecode(os.fspath(path))
    with open(path, "rb"):
        pass
    return path


def read_mesh(path):
    """(vertices, faces) of a triangle mesh file, read as trisdf reads it, the format by the
    extension (.obj, .stl, .off, else PLY): float64 (n, 3) and int32 (m, 3). A file that cannot
    be opened is an OSError, a malformed one a ValueError."""
    return _quor.read_mesh(_readable(path))


def load(path):
    """(samples, transform) of a grid file, through the library's reader: float32 samples
    indexed (z, y, x) and the 4x4 float64 transform as written. A NIfTI (.nii, .nii.gz), NRRD or
    multi-page TIFF volume, told by its first bytes, gives its voxels in their stored dtype and its
    voxel-to-world transform in the grid files' LPS frame (a NIfTI affine with its first two rows
    negated), so that save(..., ".nii") gives the affine back. A file that cannot be opened is an
    OSError, a malformed one a ValueError with the reader's message."""
    return _quor.load(_readable(path))


def save(path, samples, transform=None):
    """Writes the format the name's extension asks for (.npy, .nrrd, .vtk, .nii, .nii.gz, .vdb;
    a grid file for any other name) through the library's atomic writers: a complete file under
    `path` or, on any failure (OSError), none and an older file left as it was. samples: a 3-D real array,
    indexed (z, y, x), written as float32; transform: 4x4 (identity by default), finite, with the
    last row 0 0 0 1, written as float32 entries."""
    array = np.asarray(samples)
    if array.dtype.kind not in "fiub":
        raise TypeError(f"samples must be real numbers, not {array.dtype}")
    if array.ndim != 3:
        raise ValueError(f"samples must be a 3-D array, not {array.ndim}-D")
    array = np.ascontiguousarray(array, dtype=np.float32)
    matrix = np.eye(4) if transform is None else np.asarray(transform, dtype=np.float64)
    if matrix.shape != (4, 4):
        raise ValueError(f"transform must be 4x4, not {matrix.shape}")
    if not np.all(np.isfinite(matrix.astype(np.float32))):
        raise ValueError("transform entries must be finite float32 values")
    if not np.array_equal(matrix[3], [0, 0, 0, 1]):
        raise ValueError(f"the transform's last row must be 0 0 0 1, not {matrix[3]}")
    _quor.save(os.fsdecode(os.fspath(path)), array, np.ascontiguousarray(matrix))
