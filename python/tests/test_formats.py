"""quor.load and quor.save beyond grid files: a NIfTI label map written by nibabel loads with its
dtype and its affine (in the grid files' LPS frame), saving it as NIfTI gives nibabel the same
affine and voxels back, and .npy and .vdb names write those formats."""

import numpy as np
import pytest

import quor

nib = pytest.importorskip("nibabel")

# Index axis 0 steps 0.5 along world y, axis 1 steps 0.75 along x, axis 2 steps 2 along z.
AFFINE = np.array([[0, 0.75, 0, -3], [0.5, 0, 0, 4], [0, 0, 2, 1.5], [0, 0, 0, 1]])


@pytest.fixture
def label_map(tmp_path):
    rng = np.random.default_rng(7)
    labels_xyz = rng.integers(-3, 4, size=(6, 5, 4)).astype(np.int16)
    image = nib.Nifti1Image(labels_xyz, AFFINE)
    image.set_sform(AFFINE, code=2)
    path = tmp_path / "labels.nii.gz"
    nib.save(image, str(path))
    return path, labels_xyz


def test_a_nifti_volume_loads_with_its_dtype_and_affine(label_map):
    path, labels_xyz = label_map
    voxels, transform = quor.load(path)
    assert voxels.dtype == np.int16
    assert np.array_equal(voxels, labels_xyz.transpose(2, 1, 0))
    lps_to_ras = np.diag([-1.0, -1.0, 1.0, 1.0])
    assert np.array_equal((lps_to_ras @ transform).astype(np.float32), AFFINE.astype(np.float32))


def test_saving_a_loaded_volume_as_nifti_keeps_the_affine(label_map, tmp_path):
    path, labels_xyz = label_map
    voxels, transform = quor.load(path)
    out = tmp_path / "back.nii.gz"
    quor.save(out, voxels, transform)
    back = nib.load(str(out))
    assert np.array_equal(back.affine.astype(np.float32), AFFINE.astype(np.float32))
    assert np.array_equal(np.asarray(back.dataobj), labels_xyz.astype(np.float32))


def test_save_writes_numpy_files_by_their_name(tmp_path):
    samples = np.arange(24, dtype=np.float32).reshape(2, 3, 4) - 7.5
    quor.save(tmp_path / "s.npy", samples)
    assert np.array_equal(np.load(tmp_path / "s.npy"), samples)


def test_save_writes_openvdb_files_by_their_name(tmp_path):
    vdb = pytest.importorskip("pyopenvdb")
    samples = np.arange(24, dtype=np.float32).reshape(2, 3, 4) - 7.5
    quor.save(tmp_path / "s.vdb", samples, np.diag([0.5, 0.5, 0.5, 1.0]))
    grid = vdb.read(str(tmp_path / "s.vdb"), "distance")
    dense = np.zeros((4, 3, 2), np.float32)
    grid.copyToArray(dense, ijk=(0, 0, 0))
    assert np.array_equal(dense.transpose(2, 1, 0), samples)
    assert grid.transform.voxelSize()[0] == pytest.approx(0.5)
