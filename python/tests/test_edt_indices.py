"""quor.edt(return_indices=True) against brute force (the table tests on two workers, which small
arrays need no more of): every index names a zero voxel at exactly
the returned distance (rounded to float32), that distance is the least over all zero voxels,
and the layout is scipy's."""

import numpy as np
import pytest
import scipy.ndimage as ndimage

import quor

SHAPES = [(1, 1, 1), (1, 1, 9), (7, 1, 5), (1, 12, 1), (9, 13, 11), (16, 5, 21)]
SPACINGS = [None, (1.0, 1.0, 3.0), (2.5, 0.7, 0.5), (0.5, 3.0, 1.0)]


def random_mask(shape, density, seed):
    rng = np.random.default_rng(seed)
    mask = rng.random(shape) >= density
    mask.flat[rng.integers(mask.size)] = False
    return mask


def brute_force(zeros, shape, spacing):
    """For every voxel (C order) the least squared distance to the points `zeros` (n, 3), and
    the squared distance of each voxel to each point, in double."""
    w = np.ones(len(shape)) if spacing is None else np.broadcast_to(np.asarray(spacing, float), (len(shape),))
    grid = np.indices(shape).reshape(len(shape), -1).T
    d2 = (((grid[:, None, :] - zeros[None, :, :]) * w) ** 2).sum(axis=2)
    return d2.min(axis=1), w


def ulps(a, b):
    return np.abs(a.view(np.int32).astype(np.int64) - b.view(np.int32).astype(np.int64))


def check_indices(mask, distances, indices, spacing, zeros=None):
    shape = mask.shape
    assert indices.dtype == np.int32 and indices.shape == (mask.ndim,) + shape
    if zeros is None:
        zeros = np.argwhere(mask == 0)
    least, w = brute_force(zeros, shape, spacing)
    grid = np.indices(shape).reshape(mask.ndim, -1)
    named = indices.reshape(mask.ndim, -1)
    own = np.sqrt((((named - grid).T * w) ** 2).sum(axis=1)).astype(np.float32)
    # The named voxel's distance is the returned one, and as near as the nearest.
    assert ulps(own, distances.ravel()).max() <= (0 if spacing is None else 1)
    assert ulps(np.sqrt(least).astype(np.float32), distances.ravel()).max() <= (0 if spacing is None else 1)


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("spacing", SPACINGS)
@pytest.mark.parametrize("density", [0.003, 0.1, 0.6])
def test_indices_name_a_nearest_zero(shape, spacing, density):
    mask = random_mask(shape, density, seed=hash((shape, density)) % 1000)
    distances, indices = quor.edt(mask, spacing=spacing, return_indices=True, threads=2)
    assert np.array_equal(distances, quor.edt(mask, spacing=spacing, threads=2))
    assert np.all(mask[tuple(indices)] == 0)
    check_indices(mask, distances, indices, spacing)


def test_indices_of_equally_near_zeros_name_the_first_in_c_order():
    mask = np.ones((9, 9, 9), bool)
    for z, y, x in [(0, 4, 4), (8, 4, 4), (4, 0, 4), (4, 8, 4), (4, 4, 0), (4, 4, 8), (0, 0, 0), (8, 8, 8)]:
        mask[z, y, x] = False
    _, indices = quor.edt(mask, return_indices=True, threads=2)
    zeros = np.argwhere(~mask)  # C order
    grid = np.indices(mask.shape).reshape(3, -1).T
    d2 = ((grid[:, None, :] - zeros[None, :, :]) ** 2).sum(axis=2)
    first = zeros[np.argmin(d2, axis=1)]  # argmin takes the first of equal minima
    assert np.array_equal(indices.reshape(3, -1).T, first)


@pytest.mark.parametrize("shape, spacing", [((50,), None), ((50,), 2.0), ((13, 17), None), ((13, 17), (2.0, 0.5))])
def test_indices_of_one_and_two_dimensions_have_scipys_layout(shape, spacing):
    mask = random_mask(shape, 0.1, seed=11)
    distances, indices = quor.edt(mask, spacing=spacing, return_indices=True, threads=2)
    expected = ndimage.distance_transform_edt(mask, sampling=spacing, return_indices=True)[1]
    assert indices.shape == expected.shape and indices.dtype == expected.dtype
    assert np.all(mask[tuple(indices)] == 0)
    check_indices(mask, distances, indices, spacing)


def test_indices_fill_every_voxel_from_its_nearest_zero_as_scipys_do():
    rng = np.random.default_rng(4)
    values = rng.integers(1, 50, size=(20, 18, 16))
    values[rng.random(values.shape) < 0.05] = 0
    seeds = np.where(values == 0, rng.integers(1, 1000, size=values.shape), 0)
    _, indices = quor.edt(values, return_indices=True)
    _, theirs = ndimage.distance_transform_edt(values, return_indices=True)
    ours = np.sqrt(((indices - np.indices(values.shape)) ** 2).sum(axis=0))
    assert np.array_equal(ours, np.sqrt(((theirs - np.indices(values.shape)) ** 2).sum(axis=0)))
    assert np.all(seeds[tuple(indices)] > 0)


def test_indices_without_any_zero_are_minus_one_and_empty_input_gives_empty_arrays():
    distances, indices = quor.edt(np.ones((3, 4, 5), np.uint8), return_indices=True)
    assert np.all(np.isinf(distances)) and np.all(indices == -1)
    distances, indices = quor.edt(np.ones((0, 4), bool), return_indices=True)
    assert distances.shape == (0, 4) and indices.shape == (2, 0, 4)


def test_indices_do_not_depend_on_the_thread_count():
    mask = random_mask((40, 33, 29), 0.002, seed=9)
    for spacing in (None, (2.5, 0.7, 0.5)):
        one = quor.edt(mask, spacing=spacing, threads=1, return_indices=True)
        many = quor.edt(mask, spacing=spacing, threads=15, return_indices=True)
        assert one[0].tobytes() == many[0].tobytes() and one[1].tobytes() == many[1].tobytes()
