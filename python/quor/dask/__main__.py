"""python3 -m quor.dask: the distributed transform from the command line.

    python3 -m quor.dask --in <zarr | .tif | .nii[.gz] | .nrrd> --out <zarr> (--label <value> | --unsigned)
                         [--spacing sx sy sz] [--scheduler <address>] [--workers N] [--chunks cz cy cx]

Without --scheduler it starts a LocalCluster of --workers processes bound to 127.0.0.1 and
closes it at the end. A volume file is read whole on this machine (as slicesdf reads it) and
staged into a Zarr array beside the output first; its header's spacing is the default one. Bad
arguments and bad input give a message and status 1 (2 for unknown options), and no output.
"""

import argparse
import logging
import os
import shutil
import sys
import time
import uuid

import numpy as np

_VOLUME_SUFFIXES = (".tif", ".tiff", ".nii", ".nii.gz", ".nrrd", ".nhdr")


def _parser():
    p = argparse.ArgumentParser(prog="python3 -m quor.dask", description=(
        "The exact signed (or unsigned) Euclidean distance transform of a Zarr volume on a Dask cluster."))
    p.add_argument("--in", dest="input", required=True, help="Zarr array (folder or URL), or a TIFF, NIfTI or NRRD volume")
    p.add_argument("--out", required=True, help="the output Zarr array (float32), folder or URL")
    kind = p.add_mutually_exclusive_group(required=True)
    kind.add_argument("--label", type=int, help="signed distance to the boundary of this label's region, as slicesdf")
    kind.add_argument("--unsigned", action="store_true",
                      help="distance of every nonzero voxel to the nearest zero voxel, as scipy's distance_transform_edt")
    p.add_argument("--spacing", type=float, nargs=3, metavar=("SX", "SY", "SZ"),
                   help="the voxel's sides along x, y and z (default: 1 1 1, or a volume file's header)")
    p.add_argument("--scheduler", help="address of a running Dask scheduler (tcp://host:port)")
    p.add_argument("--workers", type=int, default=4, help="local worker processes without --scheduler (default 4)")
    p.add_argument("--memory-limit", default="auto", help="memory limit of each local worker (default auto)")
    p.add_argument("--threads", type=int, default=1, help="library threads each task uses (default 1)")
    p.add_argument("--chunks", type=int, nargs=3, metavar=("CZ", "CY", "CX"),
                   help="slices of a slab, rows and columns of a column box; also the output's chunks")
    p.add_argument("--scratch", help="folder or URL that every worker reads, for the values between the passes "
                   "(default: beside the output)")
    p.add_argument("--verbose", action="store_true", help="print the time of each pass")
    return p


def _header_spacing(transform):
    """The spacing of each index axis (x, y, z): the length of the transform's column."""
    m = np.asarray(transform, dtype=np.float64)
    return tuple(float(np.sqrt(m[0, a] * m[0, a] + m[1, a] * m[1, a] + m[2, a] * m[2, a])) for a in range(3))


def _stage_volume(path, out):
    """A volume file read whole and written to a Zarr array beside the output; (its path, the
    header's spacing (x, y, z))."""
    import zarr

    import quor
    samples, transform = quor.load(path)
    if samples.ndim != 3:
        raise ValueError(f"{path} does not hold a 3-D volume")
    base = os.path.abspath(out) if "://" not in out else os.path.abspath(os.path.basename(out.rstrip("/")))
    staged = f"{base}.input-{uuid.uuid4().hex[:12]}"
    array = zarr.open(staged, mode="w", shape=samples.shape, dtype=samples.dtype,
                      chunks=(max(1, min(samples.shape[0], 2 ** 24 // max(1, samples[0].size))),) + samples.shape[1:])
    array[:] = samples
    return staged, _header_spacing(transform)


def main(argv=None):
    args = _parser().parse_args(argv)
    staged = None
    cluster = client = None
    try:
        import quor.dask
        from distributed import Client, LocalCluster

        if args.workers < 1:
            raise ValueError(f"--workers must be at least 1, not {args.workers}")
        if args.threads < 1:
            raise ValueError(f"--threads must be at least 1, not {args.threads}")
        source = args.input
        spacing_xyz = tuple(args.spacing) if args.spacing else None
        if spacing_xyz and not all(np.isfinite(s) and s > 0 for s in spacing_xyz):
            raise ValueError(f"--spacing must be positive and finite, got {' '.join(map(str, spacing_xyz))}")
        if source.lower().endswith(_VOLUME_SUFFIXES):
            if not os.path.isfile(source):
                raise FileNotFoundError(f"no volume file {source}")
            staged, header = _stage_volume(source, args.out)
            source = staged
            spacing_xyz = spacing_xyz or header
        elif "://" not in source and not os.path.exists(source):
            raise FileNotFoundError(f"no Zarr array or volume file {source}")
        spacing = None if spacing_xyz is None else spacing_xyz[::-1]

        if args.scheduler:
            client = Client(args.scheduler)
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, host="127.0.0.1",
                                   memory_limit=args.memory_limit, dashboard_address="127.0.0.1:0",
                                   silence_logs=logging.ERROR)
            client = Client(cluster)
        stages = []
        start = time.perf_counter()
        options = dict(spacing=spacing, client=client, chunks=args.chunks, scratch=args.scratch,
                       threads=args.threads, stages=stages)
        if args.unsigned:
            quor.dask.edt(source, args.out, **options)
        else:
            quor.dask.signed_edt(source, args.label, args.out, **options)
        if args.verbose:
            for name, seconds in stages:
                print(f"{name}: {seconds:.3f} s")
            print(f"total: {time.perf_counter() - start:.3f} s")
        return 0
    except (ValueError, TypeError, OSError, MemoryError, KeyError, ImportError) as error:
        print(f"quor.dask: {error}", file=sys.stderr)
        return 1
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
        if staged is not None:
            shutil.rmtree(staged, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
