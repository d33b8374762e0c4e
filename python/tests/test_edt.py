"""quor.edt against scipy.ndimage.distance_transform_edt, and quor.signed_edt against a
reference built from scipy: the boundary mask by dilation and scipy's transform of it.

Tolerance: without a spacing, none. scipy's float64 result is the correctly rounded square root
of the exact integer squared distance, and its float32 is then the correctly rounded float root
(double rounding through 53 bits is exact for square roots), which quor returns. With a spacing,
one float32 unit in the last place: where two zero voxels are about equally near, the two
programs may take different ones and round different sums."""

import numpy as np
import pytest
import scipy.ndimage as ndimage

import quor

SHAPES = [(1, 1, 1), (1, 1, 9), (7, 1, 5), (17, 23, 11), (32, 32, 32), (5, 40, 3)]
DENSITIES = [0.001, 0.05, 0.5, 0.97]


def random_mask(shape, density, seed):
    """True (nonzero) voxels with probability 1 - density, at least one zero voxel."""
    rng = np.random.default_rng(seed)
    mask = rng.random(shape) >= density
    mask.flat[rng.integers(mask.size)] = False
    return mask


def ulps(a, b):
    """How many float32 steps apart two arrays of non-negative floats are."""
    return np.abs(a.view(np.int32).astype(np.int64) - b.view(np.int32).astype(np.int64))


@pytest.mark.parametrize("shape", SHAPES)
@pytest.mark.parametrize("density", DENSITIES)
def test_edt_equals_scipy(shape, density):
    mask = random_mask(shape, density, seed=hash((shape, density)) % 1000)
    got = quor.edt(mask)
    expected = ndimage.distance_transform_edt(mask).astype(np.float32)
    assert got.dtype == np.float32 and got.shape == shape
    assert np.array_equal(got, expected)


@pytest.mark.parametrize("shape", SHAPES[2:])
@pytest.mark.parametrize("spacing", [(1.0, 1.0, 3.0), (0.5, 2.0, 1.25), (3.0, 0.1, 0.7), 2.5])
def test_edt_with_spacing_equals_scipy(shape, spacing):
    mask = random_mask(shape, 0.05, seed=7)
    got = quor.edt(mask, spacing=spacing)
    expected = ndimage.distance_transform_edt(mask, sampling=spacing).astype(np.float32)
    assert ulps(got, expected).max() <= 1


@pytest.mark.parametrize("dtype", [np.bool_, np.int8, np.uint8, np.int16, np.uint16, np.int32, np.uint32, np.int64,
                                   np.uint64, ">i4", "<u8"])
def test_edt_of_every_integer_type(dtype):
    rng = np.random.default_rng(3)
    values = rng.integers(0, 3, size=(9, 10, 11)).astype(dtype)
    expected = ndimage.distance_transform_edt(values != 0).astype(np.float32)
    assert np.array_equal(quor.edt(values), expected)


def test_edt_of_large_values_tests_all_bits():
    values = np.zeros((4, 4, 4), np.uint64)
    values[1, 2, 3] = 1 << 63
    values[2, 2, 2] = 1 << 40
    expected = ndimage.distance_transform_edt(values != 0).astype(np.float32)
    assert np.array_equal(quor.edt(values), expected)


@pytest.mark.parametrize("shape, spacing", [((50,), None), ((50,), 2.0), ((13, 17), None), ((13, 17), (2.0, 0.5))])
def test_edt_of_one_and_two_dimensions(shape, spacing):
    mask = random_mask(shape, 0.1, seed=11)
    got = quor.edt(mask, spacing=spacing)
    expected = ndimage.distance_transform_edt(mask, sampling=spacing).astype(np.float32)
    assert got.shape == shape
    assert ulps(got, expected).max() <= (0 if spacing is None else 1)


def test_edt_of_non_contiguous_views():
    mask = random_mask((20, 30, 40), 0.05, seed=5)
    for view in (mask[::2, :, 1::3], mask.transpose(2, 0, 1), np.asfortranarray(mask)):
        assert np.array_equal(quor.edt(view), ndimage.distance_transform_edt(view).astype(np.float32))


def test_edt_of_large_squares_rounds_correctly():
    # Squared distances above 2^24 take the double root: a long line with a zero at one end.
    mask = np.ones((1, 1, 30000), bool)
    mask[0, 0, 0] = False
    mask3 = np.ones((2, 2, 6000), bool)
    mask3[0, 0, 0] = False
    for m in (mask, mask3):
        assert np.array_equal(quor.edt(m), ndimage.distance_transform_edt(m).astype(np.float32))


@pytest.mark.parametrize("spacing", [None, (2.0, 1.0, 0.5)])
def test_edt_without_zero_voxels_is_infinite(spacing):
    got = quor.edt(np.ones((3, 4, 5), np.int32), spacing=spacing)
    assert np.isposinf(got).all()


def test_edt_of_empty_input():
    got = quor.edt(np.zeros((0, 4, 5), bool))
    assert got.shape == (0, 4, 5) and got.dtype == np.float32


@pytest.mark.parametrize("threads", [1, 2, 7, None])
def test_edt_does_not_depend_on_threads(threads):
    mask = random_mask((31, 33, 35), 0.01, seed=9)
    assert np.array_equal(quor.edt(mask, threads=threads), quor.edt(mask, threads=1))


def test_results_own_new_memory():
    mask = random_mask((10, 11, 12), 0.1, seed=1)
    got = quor.edt(mask)
    assert got.flags.writeable and got.flags.c_contiguous
    assert not np.shares_memory(got, mask)
    assert type(got.base).__name__ == "PyCapsule"
    del mask
    got[...] = 1  # the memory is the array's to keep and change
    assert (got == 1).all()


def signed_reference(labels, label, spacing):
    """Independent of the library: boundary voxels by 3x3x3 dilation of the other labels (the
    border is no boundary), scipy's distances to them, negated inside."""
    inside = labels == label
    others = ndimage.binary_dilation(~inside, structure=np.ones((3, 3, 3), bool), border_value=0)
    boundary = inside & others
    distance = ndimage.distance_transform_edt(~boundary, sampling=spacing).astype(np.float32)
    return np.where(inside, -distance, distance)


@pytest.mark.parametrize("spacing", [None, (1.0, 1.0, 3.0), (0.7, 1.5, 2.0)])
@pytest.mark.parametrize("dtype", [np.uint8, np.int16, np.uint32, np.int64])
def test_signed_edt_equals_reference(spacing, dtype):
    rng = np.random.default_rng(4)
    labels = ndimage.zoom(rng.integers(0, 3, size=(4, 5, 6)), 5, order=0).astype(dtype)
    got = quor.signed_edt(labels, 2, spacing=spacing)
    expected = signed_reference(labels, 2, spacing)
    assert ulps(np.abs(got), np.abs(expected)).max() <= (0 if spacing is None else 1)
    assert np.array_equal(np.signbit(got), labels == 2)


def test_signed_edt_of_a_region_filling_the_array():
    got = quor.signed_edt(np.full((3, 4, 12), 5, np.uint16), 5)
    assert np.array_equal(got, np.full((3, 4, 12), -np.float32(13.0)))


def test_signed_edt_of_the_largest_label():
    labels = np.zeros((3, 3, 3), np.int64)
    labels[1, 1, 1] = 2 ** 32 - 1
    got = quor.signed_edt(labels, 2 ** 32 - 1)
    assert got[1, 1, 1] == 0 and np.signbit(got[1, 1, 1])
    assert got[0, 0, 0] == np.float32(np.sqrt(3))
