"""quor.dask on a LocalCluster of four worker processes: the distributed transforms hold the same
bits as quor.signed_edt, quor.edt and slicesdf, and the distances of a brute-force search over
every seed, for chunks that do not divide the volume, with and without a spacing; the workers'
memory is kept so low that what they hold is spilled to disk. Bad input is refused with nothing
left behind."""

import os
import subprocess
import sys

import numpy as np
import pytest

import quor
from conftest import BIN_DIR

dask = pytest.importorskip("dask")
pytest.importorskip("zarr")
distributed = pytest.importorskip("distributed")
import dask.array as da  # noqa: E402
import zarr  # noqa: E402

import quor.dask  # noqa: E402

TARGET = 5
SHAPE = (13, 11, 17)  # (z, y, x)
SPACINGS = [None, (1.25, 0.5, 2.0)]  # (z, y, x)


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and a.dtype == b.dtype == np.float32 and np.array_equal(a.view(np.uint32),
                                                                                     b.view(np.uint32))


@pytest.fixture(scope="module")
def client():
    """Four worker processes on 127.0.0.1, one thread each; a worker spills everything it holds
    beyond a few hundred bytes, and nothing pauses or kills it for its process's size."""
    memory = {"distributed.worker.memory.target": 1e-6, "distributed.worker.memory.spill": False,
              "distributed.worker.memory.pause": False, "distributed.worker.memory.terminate": False}
    with dask.config.set(memory):
        cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                                           memory_limit="256MiB", dashboard_address="127.0.0.1:0", silence_logs=50)
        client = distributed.Client(cluster)
        yield client
        client.close()
        cluster.close()


def random_labels(shape=SHAPE, seed=3):
    """Blobs of the target among two other labels, and single voxels of it."""
    rng = np.random.default_rng(seed)
    labels = rng.integers(0, 2, shape).astype(np.uint16)
    labels[rng.random(shape) < 0.04] = TARGET
    labels[2:7, 3:9, 4:12] = TARGET
    return labels


def zarr_array(path, values, chunks=(4, 5, 6)):
    array = zarr.open(str(path), mode="w", shape=values.shape, chunks=chunks, dtype=values.dtype)
    array[:] = values
    return array


def brute_force(seeds, spacing_zyx):
    """Every voxel's distance to its nearest seed, in double over all seeds, as float32."""
    s = np.array(spacing_zyx or (1, 1, 1), np.float64)
    voxels = np.argwhere(np.ones(seeds.shape, bool))
    points = np.argwhere(seeds)
    best = np.full(len(voxels), np.inf)
    for p in points:
        d = (voxels - p) * s
        best = np.minimum(best, np.sqrt(d[:, 2] ** 2 + d[:, 1] ** 2 + d[:, 0] ** 2))
    return best.reshape(seeds.shape).astype(np.float32)


def boundary(labels, target):
    """The target voxels with one of their 26 neighbours inside the grid of another label."""
    inside = labels == target
    padded = np.pad(inside, 1, constant_values=True)
    other = np.zeros_like(inside)
    n = inside.shape
    for dz in range(3):
        for dy in range(3):
            for dx in range(3):
                other |= ~padded[dz:dz + n[0], dy:dy + n[1], dx:dx + n[2]]
    return inside & other


def close_to(got, expected, spacing):
    """Bit for bit with unit spacing; within one unit in the last place with another, where two
    seeds are about equally near (SpacedEDT.h)."""
    if spacing is None:
        return np.array_equal(got, expected)
    return np.all(np.abs(got.view(np.int32).astype(np.int64) - expected.view(np.int32)) <= 1)


# (chunks, threads): slabs and column boxes that do not divide the volume, one slice a slab,
# one column a box, boxes wider than the volume; library threads per task.
CHUNKINGS = [((4, 3, 5), 1), ((1, 11, 1), 2), ((6, 20, 30), 3)]


@pytest.mark.parametrize("spacing", SPACINGS, ids=["unit", "spaced"])
@pytest.mark.parametrize("chunks, threads", CHUNKINGS, ids=[str(c) for c, _ in CHUNKINGS])
def test_signed_edt_matches_the_library_and_brute_force(client, tmp_path, spacing, chunks, threads):
    labels = random_labels()
    source = zarr_array(tmp_path / "labels.zarr", labels)
    got = quor.dask.signed_edt(source, TARGET, str(tmp_path / "out.zarr"), spacing=spacing, client=client,
                               chunks=chunks, threads=threads)[:]
    assert same_bits(got, quor.signed_edt(labels, TARGET, spacing=spacing))
    inside = labels == TARGET
    expected = brute_force(boundary(labels, TARGET), spacing)
    expected[inside] = -expected[inside]
    assert close_to(got, expected, spacing)
    assert sorted(os.listdir(tmp_path)) == ["labels.zarr", "out.zarr"]  # the scratch group is gone


@pytest.mark.parametrize("spacing", SPACINGS, ids=["unit", "spaced"])
def test_edt_matches_the_library_and_brute_force(client, tmp_path, spacing):
    mask = random_labels(seed=4) != 0
    got = quor.dask.edt(zarr_array(tmp_path / "mask.zarr", mask), str(tmp_path / "out.zarr"), spacing=spacing,
                        client=client, chunks=(3, 4, 7))[:]
    assert same_bits(got, quor.edt(mask, spacing=spacing))
    assert close_to(got, brute_force(~mask, spacing), spacing)


def test_a_dask_array_input_goes_through_spilling_workers(client, tmp_path):
    labels = random_labels((24, 20, 30), seed=5)
    path = tmp_path / "labels.zarr"
    zarr_array(path, labels, chunks=(5, 20, 30))
    # Made on the workers: slabs of 24 kB, each beyond what a worker keeps in memory.
    source = da.from_zarr(str(path)).astype(np.int64) * 1
    got = quor.dask.signed_edt(source, TARGET, str(tmp_path / "out.zarr"), client=client, chunks=(7, 8, 9))[:]
    assert same_bits(got, quor.signed_edt(labels, TARGET))
    written = client.run(lambda dask_worker: dask_worker.data.get_metrics()["disk_write_count_total"])
    assert sum(written.values()) > 0


def test_edges_a_region_filling_the_volume_and_no_zero_voxel(client, tmp_path):
    full = np.full((5, 6, 7), TARGET, np.uint8)
    got = quor.dask.signed_edt(full, TARGET, str(tmp_path / "full.zarr"), client=client, chunks=(2, 4, 4))[:]
    assert same_bits(got, quor.signed_edt(full, TARGET))
    assert np.all(got == -np.float32(np.sqrt(5 ** 2 + 6 ** 2 + 7 ** 2)))
    got = quor.dask.edt(np.ones((5, 6, 7), bool), str(tmp_path / "inf.zarr"), client=client, chunks=(2, 4, 4))[:]
    assert np.all(got == np.inf)


def test_an_older_output_is_replaced(client, tmp_path):
    labels = random_labels()
    out = str(tmp_path / "out.zarr")
    zarr_array(out, np.zeros((2, 2, 2), np.float32))
    quor.dask.signed_edt(labels, TARGET, out, client=client)
    assert same_bits(zarr.open(out, mode="r")[:], quor.signed_edt(labels, TARGET))
    assert sorted(os.listdir(tmp_path)) == ["out.zarr"]


def test_an_open_output_array_is_written_in_its_chunks(client, tmp_path):
    labels = random_labels()
    out = zarr.open(str(tmp_path / "out.zarr"), mode="w", shape=labels.shape, chunks=(13, 4, 5), dtype=np.float32)
    quor.dask.signed_edt(labels, TARGET, out, spacing=SPACINGS[1], client=client)
    assert same_bits(out[:], quor.signed_edt(labels, TARGET, spacing=SPACINGS[1]))
    with pytest.raises(ValueError, match="whole chunks of the output"):
        quor.dask.signed_edt(labels, TARGET, out, client=client, chunks=(4, 6, 5))


BAD_INPUTS = [
    (lambda: random_labels(), 77, ValueError, "no voxel of the label 77"),
    (lambda: random_labels().astype(np.int8) - 1, TARGET, ValueError, "must lie in 0"),
    (lambda: random_labels().astype(np.float32), TARGET, TypeError, "bool or integer"),
    (lambda: random_labels()[0], TARGET, ValueError, "3-D"),
    (lambda: np.zeros((0, 3, 3), np.uint8), TARGET, ValueError, "empty"),
    (lambda: random_labels(), 2 ** 32, ValueError, "label must lie"),
    (lambda: "missing.zarr", TARGET, FileNotFoundError, "no Zarr array"),
]


@pytest.mark.parametrize("make, label, error, message", BAD_INPUTS,
                         ids=["no target", "negative", "float", "2-D", "empty", "big label", "missing"])
def test_bad_input_leaves_nothing(client, tmp_path, make, label, error, message):
    source = make()
    if isinstance(source, np.ndarray) and source.ndim == 3 and source.size:
        source = zarr_array(tmp_path / "in.zarr", source)
    elif isinstance(source, str):
        source = str(tmp_path / source)
    before = sorted(os.listdir(tmp_path))
    with pytest.raises(error, match=message):
        quor.dask.signed_edt(source, label, str(tmp_path / "out.zarr"), client=client, chunks=(4, 3, 5))
    assert sorted(os.listdir(tmp_path)) == before


def run_cli(*arguments):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    return subprocess.run([sys.executable, "-m", "quor.dask", *arguments], env=env, capture_output=True, text=True)


# Without a scheduler (a LocalCluster of its own), and on the fixture's scheduler.
@pytest.mark.parametrize("spacing_xyz, own_cluster", [(None, True), (("0.5", "2", "1.25"), False)],
                         ids=["header spacing, own cluster", "given spacing, scheduler"])
def test_the_command_line_on_a_nifti_volume_is_slicesdf(client, tmp_path, spacing_xyz, own_cluster):
    nib = pytest.importorskip("nibabel")
    slicesdf = os.path.join(BIN_DIR, "slicesdf")
    if not os.path.exists(slicesdf):
        pytest.skip(f"{slicesdf} is not built")
    labels = random_labels()
    image = nib.Nifti1Image(labels.transpose(2, 1, 0), np.diag([0.75, 1.5, 2.0, 1.0]))
    volume = str(tmp_path / "labels.nii.gz")
    nib.save(image, volume)
    extra = ["--spacing", *spacing_xyz] if spacing_xyz else []
    if not own_cluster:
        extra += ["--scheduler", client.scheduler.address]
    subprocess.run([slicesdf, "--in", volume, "--label", str(TARGET), "--out", str(tmp_path / "ref.npy"), *extra],
                   check=True, capture_output=True)
    out = str(tmp_path / "out.zarr")
    done = run_cli("--in", volume, "--out", out, "--label", str(TARGET), "--workers", "2", "--chunks", "4", "5", "6",
                   *extra)
    assert done.returncode == 0, done.stderr
    assert same_bits(zarr.open(out, mode="r")[:], np.load(tmp_path / "ref.npy"))
    assert sorted(os.listdir(tmp_path)) == ["labels.nii.gz", "out.zarr", "ref.npy"]


CLI_ERRORS = [
    (["--in", "{tmp}/missing.zarr", "--out", "{tmp}/out.zarr", "--label", "5"], 1, "no Zarr array or volume file"),
    (["--in", "{tmp}/in.zarr", "--out", "{tmp}/out.zarr", "--label", "77", "--scheduler", "{scheduler}"], 1,
     "no voxel of the label 77"),
    (["--in", "{tmp}/in.zarr", "--out", "{tmp}/out.zarr", "--unsigned", "--spacing", "1", "0", "1"], 1,
     "positive and finite"),
    (["--in", "{tmp}/in.zarr", "--out", "{tmp}/out.zarr", "--label", "5", "--unsigned"], 2, "not allowed with"),
    (["--in", "{tmp}/in.zarr", "--out", "{tmp}/out.zarr", "--label", "5", "--workers", "0"], 1, "at least 1"),
]


@pytest.mark.parametrize("arguments, status, message", CLI_ERRORS,
                         ids=["missing", "no target", "spacing", "both kinds", "workers"])
def test_the_command_line_refuses_bad_input(client, tmp_path, arguments, status, message):
    zarr_array(tmp_path / "in.zarr", random_labels())
    done = run_cli(*(a.format(tmp=tmp_path, scheduler=client.scheduler.address) for a in arguments))
    assert done.returncode == status
    assert message in done.stderr
    assert sorted(os.listdir(tmp_path)) == ["in.zarr"]
