"""The module computes what the programs compute: their grid files, read by the independent
Python reader, hold the same bits as the module's arrays."""

import numpy as np
import pytest
from PIL import Image

import quor
import quorgrid
from conftest import data_path


def same_bits(a, b):
    return a.shape == b.shape and a.dtype == b.dtype == np.float32 and np.array_equal(a.view(np.uint32),
                                                                                     b.view(np.uint32))


def stack_labels():
    """The sample stack's 24-bit colour labels, (z, y, x), each slice's row 0 at y = 0."""
    with open(data_path("stack", "slices.txt")) as listing:
        names = [line.strip() for line in listing if line.strip()]
    slices = [np.asarray(Image.open(data_path("..", name)).convert("RGB"), dtype=np.uint32) for name in names]
    rgb = np.stack(slices)
    return (rgb[..., 0] << 16) | (rgb[..., 1] << 8) | rgb[..., 2]


@pytest.mark.parametrize("spacing_xyz", [None, ("1", "1", "3"), ("0.5", "2", "1.25")])
def test_signed_edt_is_slicesdf(tmp_path, run_program, spacing_xyz):
    out = str(tmp_path / "stack.grid")
    arguments = ["--in", "data/stack/slices.txt", "--id", "255", "0", "0", "--out", out]
    if spacing_xyz:
        arguments += ["--spacing", *spacing_xyz]
    run_program("slicesdf", *arguments)
    expected, _ = quorgrid.load(out)
    spacing = None if spacing_xyz is None else tuple(float(s) for s in reversed(spacing_xyz))
    labels = stack_labels()
    got = quor.signed_edt(labels, 255 << 16, spacing=spacing)
    assert same_bits(got, expected)
    assert np.signbit(got[got == 0]).all()  # boundary voxels hold -0
    assert (got < 0).sum() > 0 and (got > 0).sum() > 0


BUNNY_RUNS = [
    # (trisdf options, mesh_distance keywords)
    (["--depth", "7"], dict(depth=7)),
    (["--depth", "7", "--signed"], dict(depth=7, signed=True)),
    (["--depth", "7", "--radius", "3"], dict(depth=7, radius=3)),
    (["--depth", "7", "--radius", "3", "--signed"], dict(depth=7, radius=3, signed=True)),
    (["--depth", "6", "--scale", "1.3", "--signed"], dict(depth=6, scale=1.3, signed=True)),
    (["--voxel", "0.05", "--pad", "2", "--radius", "2", "--signed"], dict(voxel=0.05, pad=2, radius=2, signed=True)),
    (["--voxel", "0.04", "--signed"], dict(voxel=0.04, signed=True)),
    (["--voxel", "0.06", "0.05", "0.04", "--radius", "1"], dict(voxel=(0.04, 0.05, 0.06), radius=1)),
    (["--depth", "7", "--radius", "2", "--fill", "nearest"], dict(depth=7, radius=2, fill="nearest")),
    (["--depth", "7", "--radius", "1", "--fill", "none", "--signed"], dict(depth=7, radius=1, fill="none", signed=True)),
]


@pytest.mark.parametrize("options, keywords", BUNNY_RUNS, ids=[" ".join(o) for o, _ in BUNNY_RUNS])
def test_mesh_distance_is_trisdf(tmp_path, run_program, options, keywords):
    out = str(tmp_path / "bunny.grid")
    run_program("trisdf", "--in", "data/bunny.ply", "--out", out, *options)
    expected, expected_transform = quorgrid.load(out)
    vertices, faces = quor.read_mesh(data_path("bunny.ply"))
    got, transform = quor.mesh_distance(vertices, faces, **keywords)
    assert same_bits(got, expected)
    # The file holds the float entries in text that reads back as the same floats.
    assert transform.shape == (4, 4) and transform.dtype == np.float64
    assert np.array_equal(transform.astype(np.float32), expected_transform.astype(np.float32))
    assert np.array_equal(transform, transform.astype(np.float32))
    if keywords.get("signed"):
        assert (got < 0).any()


def test_load_and_save_match_the_reader(tmp_path, run_program):
    out = str(tmp_path / "bunny.grid")
    run_program("trisdf", "--in", "data/bunny.ply", "--out", out, "--depth", "6", "--signed")
    samples, transform = quor.load(out)
    expected, expected_transform = quorgrid.load(out)
    assert same_bits(samples, expected)
    assert np.array_equal(transform, expected_transform)
    copy = str(tmp_path / "copy.grid")
    quor.save(copy, samples, transform)
    with open(out, "rb") as a, open(copy, "rb") as b:
        assert a.read() == b.read()


def test_read_mesh_types():
    vertices, faces = quor.read_mesh(data_path("bunny.ply"))
    assert vertices.dtype == np.float64 and vertices.shape[1] == 3
    assert faces.dtype == np.int32 and faces.shape[1] == 3
    assert faces.min() >= 0 and faces.max() < len(vertices)
    assert quor.mesh_closure(faces) == (0, 0, 0)


@pytest.mark.parametrize("extension, text", [
    (".obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 3 2\nf 1 2 4\nf 1 4 3\nf 2 3 4\n"),
    (".off", "OFF\n4 4 0\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 2 1\n3 0 1 3\n3 0 3 2\n3 1 2 3\n"),
])
def test_read_mesh_goes_by_the_extension(tmp_path, extension, text):
    path = tmp_path / ("tetrahedron" + extension)
    path.write_text(text)
    vertices, faces = quor.read_mesh(path)
    assert np.array_equal(vertices, [[0, 0, 0], [1, 0, 0], [0, 1, 0], [0, 0, 1]])
    assert np.array_equal(faces, [[0, 2, 1], [0, 1, 3], [0, 3, 2], [1, 2, 3]])
    assert quor.mesh_closure(faces) == (0, 0, 0)


TRIANGLE_RUNS = [
    (["--depth", "6"], dict(depth=6)),
    (["--depth", "6", "--radius", "2", "--fill", "none"], dict(depth=6, radius=2, fill="none")),
    (["--voxel", "0.06", "0.05", "0.04", "--signed"], dict(voxel=(0.04, 0.05, 0.06), signed=True)),
]


@pytest.mark.parametrize("options, keywords", TRIANGLE_RUNS, ids=[" ".join(o) for o, _ in TRIANGLE_RUNS])
def test_return_triangles_is_trisdf_triangles(tmp_path, run_program, options, keywords):
    out, named = str(tmp_path / "bunny.grid"), str(tmp_path / "triangles.npy")
    run_program("trisdf", "--in", "data/bunny.ply", "--out", out, "--triangles", named, *options)
    expected, _ = quorgrid.load(out)
    expected_triangles = np.load(named)
    vertices, faces = quor.read_mesh(data_path("bunny.ply"))
    got, _, triangles = quor.mesh_distance(vertices, faces, return_triangles=True, **keywords)
    assert same_bits(got, expected)
    assert triangles.dtype == np.int32 and triangles.shape == got.shape
    assert np.array_equal(triangles, expected_triangles)
    assert triangles.max() < len(faces)
    # -1 exactly where no triangle reached the voxel.
    assert np.array_equal(triangles == -1, np.isinf(got))
    plain, _ = quor.mesh_distance(vertices, faces, **keywords)
    assert same_bits(plain, got)
