"""The exact distance transforms of quor.signed_edt and quor.edt on volumes larger than one
machine, as Dask graphs over blocks of Zarr arrays.

    import quor.dask
    from distributed import Client, LocalCluster
    client = Client(LocalCluster(n_workers=4, threads_per_worker=1, host="127.0.0.1"))
    quor.dask.signed_edt("labels.zarr", 7, "distances.zarr", client=client)
    quor.dask.edt("mask.zarr", "distances.zarr", spacing=(2.0, 0.5, 0.5), client=client)

The transform is separable, so it runs as two passes with a transpose between them. Pass 1
takes slabs of whole slices (chunks[0] slices each): the boundary seeds of the slab, from its
labels grown by one slice on each side where the volume goes on, and the x and y passes. Pass 2
takes boxes of whole columns (chunks[1] x chunks[2] of them): the z pass and the float
distances. Pass 1 writes its values (4 bytes a voxel, and for the signed transform the region's
flags, 1 byte) to a scratch Zarr group chunked (chunks[0], chunks[1], chunks[2]), so that a slab
writes whole chunks and a column box reads whole chunks; pass 2 writes the output in the same
chunks. No worker holds more than the blocks of its task, and the result is the in-memory
transform's, bit for bit, whatever the chunks and the number of workers.

Arrays are indexed (z, y, x) and spacings given in (z, y, x) order, as in quor. The work runs
on `client` (a distributed.Client), else on the default client if there is one, else on local
threads. `threads` is the number of OpenMP workers each task's library call uses.
"""

import concurrent.futures
import operator
import os
import time

import numpy as np

try:
    import dask
    import numcodecs
    import zarr
except ImportError as error:
    raise ImportError("quor.dask needs dask and zarr (Debian: python3-dask python3-distributed python3-zarr)") from error

from .. import _quor
from .. import _lengths_xyz, _threads, _UINT32_MAX
from . import _passes
from ._stores import Output, open_input

__all__ = ["signed_edt", "edt", "default_chunks"]

# Voxels in a slab of pass 1 and in a column box of pass 2, when the chunks are not given: a
# task then holds about 7 bytes a voxel of them, some 110 MiB.
_TASK_VOXELS = 2 ** 24
# The scratch arrays' codec: the values between the passes vary smoothly and the flags are runs,
# so the fastest level of LZ4 over shuffled bytes cuts the bytes written and read several times
# at a few GB/s a core.
_SCRATCH = numcodecs.Blosc("lz4", clevel=1, shuffle=numcodecs.Blosc.SHUFFLE)


def default_chunks(shape):
    """(slices a slab, rows and columns a column box) for a volume of this (z, y, x) shape."""
    n2, n1, n0 = shape
    cz = max(1, min(n2, _TASK_VOXELS // max(1, n1 * n0)))
    side = 16
    while n2 * (2 * side) ** 2 <= _TASK_VOXELS:
        side *= 2
    return cz, min(n1, side), min(n0, side)


def _chunks(chunks, shape):
    if chunks is None:
        return default_chunks(shape)
    chunks = tuple(int(c) for c in chunks)
    if len(chunks) != 3 or any(c < 1 for c in chunks):
        raise ValueError(f"chunks must be three positive sizes (z, y, x), not {chunks}")
    return tuple(min(c, n) for c, n in zip(chunks, shape))


def _check_volume(source):
    shape = tuple(source.shape)
    if len(shape) != 3:
        raise ValueError(f"the input must be a 3-D array, not {len(shape)}-D")
    if 0 in shape:
        raise ValueError(f"the input is empty: {shape}")
    kind = np.dtype(source.dtype).kind
    if kind not in "biu":
        raise TypeError(f"the input must have bool or integer elements, not {source.dtype}")
    return shape


def _run(tasks, client):
    """Computes the tasks and returns their results. Every task has ended by the time this
    returns or raises, so that nothing writes to the scratch group once it is removed."""
    if client is None:
        try:
            from distributed import default_client
            client = default_client()
        except (ImportError, ValueError):
            client = None
    if client is not None:
        from distributed import wait
        futures = client.compute(tasks)
        try:
            wait(futures)
        except BaseException:  # interrupted: no task starts from now on, and those running end
            client.cancel(futures)
            _wait_for_running(client, {f.key for f in futures})
            raise
        for future in futures:
            if future.status == "error":
                future.result()  # raises the task's exception
        return client.gather(futures)
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
        return list(dask.compute(*tasks, scheduler="threads", pool=pool))


def _executing(dask_worker):
    return [task.key for task in dask_worker.state.executing]


def _wait_for_running(client, keys, limit=120.0):
    """Waits (at most `limit` seconds) until no worker runs one of the tasks of `keys`: a
    cancelled task that has started runs to its end."""
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            running = client.run(_executing)
        except Exception:  # the workers are gone
            return
        if not any(key in keys for busy in running.values() for key in busy):
            return
        time.sleep(0.1)


def _slab_source(source, g0, g1):
    """What a pass-1 task reads its slices [g0, g1) from: a Zarr array itself (the task reads
    them), else the slices (dask hands them over)."""
    if isinstance(source, zarr.Array):
        return source
    return source[g0:g1]


def _transform(source, target, zarr_out, spacing, client, chunks, scratch, threads, stages):
    source = open_input(source)
    shape = _check_volume(source)
    full_res = (shape[2], shape[1], shape[0])
    lengths = (1.0, 1.0, 1.0) if spacing is None else _lengths_xyz(spacing, 3, "spacing")
    _quor.pass_check(full_res, lengths)
    omp = _threads(threads)
    cz, cy, cx = _chunks(chunks, shape)
    if isinstance(zarr_out, zarr.Array) and chunks is None:
        cy, cx = zarr_out.chunks[1], zarr_out.chunks[2]
    if isinstance(zarr_out, zarr.Array) and (cy % zarr_out.chunks[1] or cx % zarr_out.chunks[2]):
        raise ValueError(f"the column boxes ({cy} x {cx}) must be whole chunks of the output array "
                         f"{zarr_out.chunks}")
    delayed = dask.delayed
    output = Output(zarr_out, shape, (cz, cy, cx), scratch)
    try:
        store = output.scratch
        values = store.create("values", shape=shape, chunks=(cz, cy, cx), dtype=np.uint32, compressor=_SCRATCH)
        inside = None
        if target is not None:
            inside = store.create("inside", shape=shape, chunks=(cz, cy, cx), dtype=np.uint8, compressor=_SCRATCH)

        start = time.perf_counter()
        slabs = []
        for z0 in range(0, shape[0], cz):
            z1 = min(z0 + cz, shape[0])
            if target is None:
                slabs.append(delayed(_passes.zero_slab, pure=False)(
                    _slab_source(source, z0, z1), z0, z1, full_res, lengths, values, omp))
            else:
                g0, g1 = max(z0 - 1, 0), min(z1 + 1, shape[0])
                slabs.append(delayed(_passes.signed_slab, pure=False)(
                    _slab_source(source, g0, g1), z0, z1, full_res, lengths, target, values, inside, omp))
        found = any(_run(slabs, client))
        if stages is not None:
            stages.append(("seeds, x and y passes", time.perf_counter() - start))
        if target is not None and not found:
            raise ValueError(f"the labels hold no voxel of the label {target}")

        start = time.perf_counter()
        out = output.array
        boxes = []
        for y0 in range(0, shape[1], cy):
            for x0 in range(0, shape[2], cx):
                y1, x1 = min(y0 + cy, shape[1]), min(x0 + cx, shape[2])
                if found:
                    boxes.append(delayed(_passes.column_box, pure=False)(
                        values, inside, out, y0, y1, x0, x1, full_res, lengths, omp))
                else:
                    boxes.append(delayed(_passes.infinite_box, pure=False)(out, y0, y1, x0, x1))
        _run(boxes, client)
        if stages is not None:
            stages.append(("z pass and distances", time.perf_counter() - start))
        output.commit()
    except BaseException:
        output.discard()
        raise
    finally:
        output.remove_scratch()
    if isinstance(zarr_out, zarr.Array):
        return zarr_out
    return zarr.open(os.fspath(zarr_out), mode="r")


def signed_edt(zarr_in, label, zarr_out, spacing=None, client=None, chunks=None, scratch=None, threads=1,
               stages=None):
    """quor.signed_edt(labels, label, spacing) of a volume held in Zarr, written to `zarr_out`:
    the float32 signed distance to the boundary of the region of `label`, negative inside, -0.0 on
    the boundary voxels, the same bytes as slicesdf's and quor.signed_edt's.

    zarr_in: a 3-D Zarr array of bool or integer labels (values in 0 .. 2^32 - 1), its path or URL,
    or a dask or numpy array. zarr_out: a path or URL for a new Zarr array (a local path is written
    under a temporary name and renamed into place at the end, replacing an older array there), or
    an open float32 Zarr array of the input's shape. chunks: (slices a slab of pass 1, rows and
    columns a column box of pass 2), also the output's chunks (default: default_chunks(shape)).
    scratch: a path or URL, read and written by every worker, under which the values between the
    passes are kept (default: beside a local output); removed at the end, also after a failure.
    stages: a list that gets (name, seconds) of each pass.

    Raises what quor.signed_edt raises: ValueError for labels out of range, a label with no voxel
    or a volume the engine refuses, TypeError for element types; also for an empty volume.
    """
    label = operator.index(label)
    if not 0 <= label <= _UINT32_MAX:
        raise ValueError(f"label must lie in 0 .. {_UINT32_MAX} (32 bits unsigned), not {label}")
    return _transform(zarr_in, label, zarr_out, spacing, client, chunks, scratch, threads, stages)


def edt(zarr_in, zarr_out, spacing=None, client=None, chunks=None, scratch=None, threads=1, stages=None):
    """quor.edt(input, spacing) of a volume held in Zarr (scipy's distance_transform_edt: the
    distance of every nonzero voxel to the nearest zero voxel, +inf everywhere when there is no
    zero voxel), written to `zarr_out`; the arguments are signed_edt's."""
    return _transform(zarr_in, None, zarr_out, spacing, client, chunks, scratch, threads, stages)
