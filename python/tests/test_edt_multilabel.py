"""quor.edt(multilabel=True) against scipy run label by label: for each label L, L's voxels hold
distance_transform_edt(labels == L, sampling=spacing) (on the array padded with zeros for
border=True); the indices name a voxel of another label (or of the border layer) at the
returned distance; bad arguments are clear errors."""

import numpy as np
import pytest
import scipy.ndimage as ndimage

import quor


def oracle(labels, spacing, border):
    out = np.zeros(labels.shape)
    for label in np.unique(labels):
        if label == 0:
            continue
        mask = labels == label
        if border:
            inner = tuple(slice(1, -1) for _ in labels.shape)
            distances = ndimage.distance_transform_edt(np.pad(mask, 1), sampling=spacing)[inner]
        else:
            distances = ndimage.distance_transform_edt(mask, sampling=spacing)
        out[mask] = distances[mask]
    return out.astype(np.float32)


def ulps(a, b):
    return np.abs(a.view(np.int32).astype(np.int64) - b.view(np.int32).astype(np.int64))


def blocks(shape, count, seed):
    """Labels 0 .. count - 1 in boxes: nearest-neighbour upsampling of a coarse random grid."""
    rng = np.random.default_rng(seed)
    coarse = rng.integers(0, count, size=tuple(max(1, s // 3) for s in shape))
    index = np.ix_(*[np.minimum(np.arange(s) * c // s, c - 1) for s, c in zip(shape, coarse.shape)])
    return coarse[index]


def interleaved(shape):
    """L, M, L, ... along x, with label 0 in a few places: runs of one label separated by another."""
    labels = np.empty(shape, np.int32)
    labels[...] = 3 + (np.arange(shape[-1]) // 2) % 2
    labels[..., ::7] = 0
    return labels


def one_label_touching_the_border(shape):
    labels = np.zeros(shape, np.uint16)
    labels[: shape[0] // 2 + 1] = 5
    return labels


def many_small(shape, seed):
    return np.random.default_rng(seed).integers(0, 40, size=shape).astype(np.int64)


VOLUMES = [
    ("blocks", blocks((13, 11, 17), 4, 1)),
    ("blocks flat", blocks((1, 15, 19), 3, 2)),
    ("many small", many_small((9, 10, 11), 3)),
    ("interleaved", interleaved((6, 5, 23))),
    ("touching the border", one_label_touching_the_border((10, 7, 8))),
    ("line", blocks((1, 1, 40), 3, 4)),
]
SPACINGS = [None, (1.0, 1.0, 3.0), (2.5, 0.7, 0.5)]


@pytest.mark.parametrize("name, labels", VOLUMES, ids=[v[0] for v in VOLUMES])
@pytest.mark.parametrize("spacing", SPACINGS)
@pytest.mark.parametrize("border", [False, True])
def test_multilabel_equals_scipy_label_by_label(name, labels, spacing, border):
    if not border and np.all(labels == labels.flat[0]):
        pytest.skip("one label and no border: no other label anywhere")
    distances, indices = quor.edt(labels, spacing=spacing, multilabel=True, border=border, return_indices=True,
                                  threads=2)
    assert distances.dtype == np.float32 and distances.shape == labels.shape
    assert ulps(distances, oracle(labels, spacing, border)).max() <= (0 if spacing is None else 1)
    assert np.array_equal(distances, quor.edt(labels, spacing=spacing, multilabel=True, border=border, threads=2))
    # The named voxel lies at the returned distance and holds another label (0 outside).
    assert indices.shape == (labels.ndim,) + labels.shape and indices.dtype == np.int32
    w = np.ones(3) if spacing is None else np.asarray(spacing)
    grid = np.indices(labels.shape)
    own = np.sqrt(sum(((indices[a] - grid[a]) * w[a]) ** 2 for a in range(3))).astype(np.float32)
    assert ulps(own, distances).max() <= (0 if spacing is None else 1)
    inside = np.all([(indices[a] >= 0) & (indices[a] < labels.shape[a]) for a in range(3)], axis=0)
    assert border or inside.all()
    named = np.zeros(labels.shape, labels.dtype)
    named[inside] = labels[tuple(indices[:, inside])]
    zero = labels == 0
    assert np.all(named[~zero] != labels[~zero])
    assert np.all(indices[:, zero] == grid[:, zero])


@pytest.mark.parametrize("shape, spacing", [((30,), None), ((30,), 2.0), ((12, 17), None), ((12, 17), (2.0, 0.5))])
@pytest.mark.parametrize("border", [False, True])
def test_multilabel_of_one_and_two_dimensions(shape, spacing, border):
    labels = blocks(shape, 3, 6)
    labels.flat[0] = 0
    distances = quor.edt(labels, spacing=spacing, multilabel=True, border=border, threads=2)
    assert ulps(distances, oracle(labels, spacing, border)).max() <= (0 if spacing is None else 1)


@pytest.mark.parametrize("dtype", [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
                                   np.uint64, ">i4"])
@pytest.mark.parametrize("spacing", [None, (1.0, 2.0, 0.5)])
@pytest.mark.parametrize("border", [False, True])
def test_multilabel_of_every_integer_type_negative_labels_included(dtype, spacing, border):
    values = blocks((7, 8, 9), 2 if dtype == np.bool_ else 4, 12)
    signed = np.dtype(dtype).kind == "i"
    labels = np.where(values == 3, -5 if signed else 200, values).astype(dtype)
    distances, indices = quor.edt(labels, spacing=spacing, multilabel=True, border=border, return_indices=True,
                                  threads=2)
    assert ulps(distances, oracle(values, spacing, border)).max() <= (0 if spacing is None else 1)
    assert np.array_equal(quor.edt(labels, spacing=spacing, multilabel=True, border=border, threads=2), distances)
    # The same bytes as the same labels in 32 bits, read where they are, ties included.
    wide, wide_indices = quor.edt(values.astype(np.int32), spacing=spacing, multilabel=True, border=border,
                                  return_indices=True, threads=2)
    assert distances.tobytes() == wide.tobytes() and indices.tobytes() == wide_indices.tobytes()


@pytest.mark.parametrize("dtype", [np.int64, np.uint64])
@pytest.mark.parametrize("spacing", [None, (1.0, 2.0, 0.5)])
def test_multilabel_tells_64_bit_labels_apart_by_their_high_bits(dtype, spacing):
    values = blocks((7, 8, 9), 4, 13)
    # Every nonzero label is a multiple of 2^33: their low 32 bits are all 0, as label 0's are.
    signed = np.dtype(dtype).kind == "i"
    labels = values.astype(dtype) << dtype(33)
    labels[values == 3] = dtype(-(1 << 62)) if signed else dtype(3 << 62)
    distances, indices = quor.edt(labels, spacing=spacing, multilabel=True, border=True, return_indices=True,
                                  threads=2)
    assert ulps(distances, oracle(values, spacing, True)).max() <= (0 if spacing is None else 1)
    wide, wide_indices = quor.edt(values.astype(np.int32), spacing=spacing, multilabel=True, border=True,
                                  return_indices=True, threads=2)
    assert distances.tobytes() == wide.tobytes() and indices.tobytes() == wide_indices.tobytes()


def test_multilabel_of_one_label_without_border_is_infinite():
    distances, indices = quor.edt(np.full((3, 4, 5), 7), multilabel=True, return_indices=True)
    assert np.all(np.isinf(distances)) and np.all(indices == -1)


@pytest.mark.parametrize("spacing", [None, (2.5, 0.7, 0.5)])
@pytest.mark.parametrize("dtype", [np.uint16, np.int32])
def test_multilabel_does_not_depend_on_the_thread_count(spacing, dtype):
    labels = many_small((37, 31, 29), 8).astype(dtype)
    for border in (False, True):
        one = quor.edt(labels, spacing=spacing, multilabel=True, border=border, threads=1, return_indices=True)
        many = quor.edt(labels, spacing=spacing, multilabel=True, border=border, threads=15, return_indices=True)
        assert one[0].tobytes() == many[0].tobytes() and one[1].tobytes() == many[1].tobytes()
        alone = quor.edt(labels, spacing=spacing, multilabel=True, border=border, threads=15)
        assert alone.tobytes() == one[0].tobytes()


@pytest.mark.parametrize("arguments, error, message", [
    (dict(input=np.zeros((3, 3), np.float32), multilabel=True), TypeError, "integer labels"),
    (dict(input=np.zeros((3, 3), np.uint8), border=True), ValueError, "border=True needs multilabel=True"),
    (dict(input=np.zeros((3, 3), np.uint8), multilabel=True, spacing=(1.0, -2.0)), ValueError, "positive"),
    (dict(input=np.zeros((3, 3), np.uint8), multilabel=True, spacing=(1.0, 2.0, 3.0)), ValueError, "one per axis"),
])
def test_multilabel_bad_arguments(arguments, error, message):
    with pytest.raises(error, match=message):
        quor.edt(**arguments)
