"""Bad arguments raise the right Python exception, with a message, and never take the
interpreter down."""

import os

import numpy as np
import pytest

import quor
from conftest import data_path

TETRAHEDRON_VERTICES = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]], np.float64)
TETRAHEDRON_FACES = np.array([[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]], np.int32)


def with_vertex(row, value):
    vertices = TETRAHEDRON_VERTICES.copy()
    vertices[row] = value
    return vertices


def with_face(row, value, dtype=np.int32):
    faces = TETRAHEDRON_FACES.astype(dtype)
    faces[row] = value
    return faces


EDT_CASES = [
    (dict(input=np.float32(1) * np.ones((3, 3, 3))), TypeError),
    (dict(input=np.ones((3, 3, 3), complex)), TypeError),
    (dict(input=np.array(["a", "b"])), TypeError),
    (dict(input=np.array(5)), ValueError),
    (dict(input=np.ones((2, 2, 2, 2), bool)), ValueError),
    (dict(input=np.ones((3, 3, 3), bool), spacing=(1, 2)), ValueError),
    (dict(input=np.ones((3, 3, 3), bool), spacing=(1, 0, 2)), ValueError),
    (dict(input=np.ones((3, 3, 3), bool), spacing=(1, np.nan, 2)), ValueError),
    (dict(input=np.ones((3, 3, 3), bool), spacing=-1), ValueError),
    (dict(input=np.ones((3, 3, 3), bool), threads=0), ValueError),
    (dict(input=np.ones((3, 3, 3), bool), threads=5000), ValueError),
    (dict(input=np.ones((3, 3, 3), bool), threads=1.5), TypeError),
    (dict(input=np.zeros((1, 1, 40000), bool)), ValueError),
]


@pytest.mark.parametrize("keywords, error", EDT_CASES)
def test_edt_refuses(keywords, error):
    with pytest.raises(error):
        quor.edt(**keywords)


LABELS = np.arange(27, dtype=np.int32).reshape(3, 3, 3) % 3

SIGNED_CASES = [
    (dict(labels=LABELS, label=-1), ValueError),
    (dict(labels=LABELS, label=2 ** 32), ValueError),
    (dict(labels=LABELS, label=1.0), TypeError),
    (dict(labels=LABELS, label=7), ValueError),  # no voxel holds it: the library's message
    (dict(labels=LABELS - 1, label=0), ValueError),  # a negative label value
    (dict(labels=LABELS.astype(np.uint64) + 2 ** 32, label=0), ValueError),
    (dict(labels=LABELS.astype(np.float64), label=1), TypeError),
    (dict(labels=np.zeros((0, 3, 3), np.int32), label=0), ValueError),
    (dict(labels=LABELS, label=1, spacing=(1, 1)), ValueError),
]


@pytest.mark.parametrize("keywords, error", SIGNED_CASES)
def test_signed_edt_refuses(keywords, error):
    with pytest.raises(error):
        quor.signed_edt(**keywords)


MESH_CASES = [
    (dict(vertices=with_vertex(1, np.nan)), ValueError),
    (dict(vertices=with_vertex(2, np.inf)), ValueError),
    (dict(faces=with_face(0, [0, 1, 4])), ValueError),
    (dict(faces=with_face(3, [0, -1, 2])), ValueError),
    (dict(faces=with_face(3, [0, 2 ** 40, 2], np.int64)), ValueError),
    (dict(vertices=np.zeros((0, 3))), ValueError),
    (dict(faces=np.zeros((0, 3), np.int32)), ValueError),
    (dict(vertices=TETRAHEDRON_VERTICES[:, :2]), ValueError),
    (dict(faces=TETRAHEDRON_FACES.ravel()), ValueError),
    (dict(vertices=TETRAHEDRON_VERTICES.astype(complex)), TypeError),
    (dict(faces=TETRAHEDRON_FACES.astype(np.float64)), TypeError),
    (dict(depth=-1), ValueError),
    (dict(depth=40), ValueError),
    (dict(depth=7.5), TypeError),
    (dict(scale=0.0), ValueError),
    (dict(scale=np.nan), ValueError),
    (dict(voxel=0.0), ValueError),
    (dict(voxel=(0.1, 0.1)), ValueError),
    (dict(voxel=0.1, pad=-1), ValueError),
    (dict(pad=2), ValueError),
    (dict(voxel=0.1, depth=5), ValueError),
    (dict(threads=0), ValueError),
    (dict(radius=1, fill="nearer"), ValueError),
    (dict(fill="none"), ValueError),
    (dict(radius=1, fill=1), TypeError),
]


@pytest.mark.parametrize("keywords, error", MESH_CASES)
def test_mesh_distance_refuses(keywords, error):
    arguments = dict(vertices=TETRAHEDRON_VERTICES, faces=TETRAHEDRON_FACES, depth=4)
    arguments.update(keywords)
    with pytest.raises(error):
        quor.mesh_distance(**arguments)


def test_mesh_distance_converts_and_warns():
    # Float32 vertices, int64 faces in Fortran order: converted. One face missing: open.
    vertices = np.asfortranarray(TETRAHEDRON_VERTICES.astype(np.float32))
    faces = np.asfortranarray(TETRAHEDRON_FACES[:3].astype(np.int64))
    with pytest.warns(quor.OpenMeshWarning):
        distances, _ = quor.mesh_distance(vertices, faces, depth=4, signed=True)
    assert distances.shape == (16, 16, 16)
    assert quor.mesh_closure(faces) == (3, 0, 0)
    with pytest.raises(ValueError):
        quor.mesh_closure(with_face(0, [0, -2, 1]))


FILE_CASES = [
    (lambda d: quor.load(os.path.join(d, "missing.grid")), FileNotFoundError),
    (lambda d: quor.load(d), IsADirectoryError),
    (lambda d: quor.load(data_path("bunny.ply")), ValueError),
    (lambda d: quor.read_mesh(os.path.join(d, "missing.ply")), FileNotFoundError),
    (lambda d: quor.read_mesh(data_path("stack", "slices.txt")), ValueError),
    (lambda d: quor.save(os.path.join(d, "no", "such", "folder.grid"), np.zeros((2, 2, 2))), OSError),
    (lambda d: quor.save(d, np.zeros((2, 2, 2))), OSError),
    (lambda d: quor.save("/dev/full", np.zeros((2, 2, 2))), OSError),
    (lambda d: quor.save(os.path.join(d, "a.grid"), np.zeros((2, 2))), ValueError),
    (lambda d: quor.save(os.path.join(d, "a.grid"), np.zeros((2, 2, 2)), np.zeros((4, 4))), ValueError),
    (lambda d: quor.save(os.path.join(d, "a.grid"), np.zeros((2, 2, 2)), np.eye(3)), ValueError),
    (lambda d: quor.save(os.path.join(d, "a.grid"), np.zeros((2, 2, 2)), np.diag([1, np.inf, 1, 1])), ValueError),
    (lambda d: quor.save(os.path.join(d, "a.grid"), np.zeros((2, 2, 2), complex)), TypeError),
]


@pytest.mark.parametrize("call, error", FILE_CASES)
def test_file_functions_refuse(tmp_path, call, error):
    with pytest.raises(error):
        call(str(tmp_path))
    assert not os.path.exists(tmp_path / "a.grid")


def test_library_messages_pass_through():
    with pytest.raises(ValueError, match="Depth"):
        quor.mesh_distance(TETRAHEDRON_VERTICES, TETRAHEDRON_FACES, depth=40)
