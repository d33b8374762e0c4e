"""quor.dask.signed_edt on LocalClusters of 1, 2, 4 and 8 worker processes (one thread each)
against slicesdf's in-memory transform of the same labels at one thread.

    PYTHONPATH=build/python /usr/bin/python3 bench/dask_edt_bench.py [--side 1024] [--runs 3]
        [--workers 1 2 4 8] [--dir /tmp] [--slicesdf build/bin/slicesdf]

The labels (uint8, 1 byte a voxel) are balls of label 1 of many sizes in a background of 0,
written once as a Zarr array (slabs of 16 slices) and as a NIfTI file for slicesdf, in a fresh
folder under --dir that is removed at the end. Each run writes the float32 result: Zarr for
quor.dask (the output and the scratch beside it, in that folder), .npy for slicesdf. Times are
wall-clock medians of --runs, the cluster started before the clock starts; the counts take
turns, so that the machine's noise spreads over them. The table gives each count's median, its
voxel rate and its speed-up over one worker, the per-pass medians, and the ratio of one
worker's time to slicesdf's; then the bytes a voxel that the input, the scratch arrays (at the
end of pass 1) and the output take on disk, from one more run on 4 workers (--sizes-only: that
run alone).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np


def make_labels(side, path_zarr, path_nifti):
    """Balls of label 1, written slab by slab: the labels are never held twice."""
    import nibabel as nib
    import zarr
    rng = np.random.default_rng(11)
    centres = rng.random((40, 3)) * side
    radii = side * (0.02 + 0.12 * rng.random(40))
    labels = zarr.open(path_zarr, mode="w", shape=(side,) * 3, chunks=(16, side, side), dtype=np.uint8)
    volume = np.zeros((side,) * 3, np.uint8)  # the NIfTI writer takes the volume whole
    y, x = np.ogrid[:side, :side]
    for z0 in range(0, side, 16):
        slab = np.zeros((min(16, side - z0), side, side), np.uint8)
        for k in range(slab.shape[0]):
            z = z0 + k
            for (cz, cy, cx), r in zip(centres, radii):
                if abs(z - cz) < r:
                    slab[k][(y - cy) ** 2 + (x - cx) ** 2 <= r * r - (z - cz) ** 2] = 1
        labels[z0:z0 + slab.shape[0]] = slab
        volume[z0:z0 + slab.shape[0]] = slab
    nib.save(nib.Nifti1Image(volume.transpose(2, 1, 0), np.eye(4)), path_nifti)


def run_dask(workers, source, out, timings):
    import logging

    import distributed

    import quor.dask
    cluster = distributed.LocalCluster(n_workers=workers, threads_per_worker=1, host="127.0.0.1",
                                       dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR, memory_limit="2GiB")
    client = distributed.Client(cluster)
    try:
        stages = []
        start = time.perf_counter()
        quor.dask.signed_edt(source, 1, out, client=client, threads=1, stages=stages)
        timings.setdefault(workers, []).append((time.perf_counter() - start, [s for _, s in stages]))
    finally:
        client.close()
        cluster.close()
        shutil.rmtree(out, ignore_errors=True)


def folder_bytes(path):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(path) for f in files)


def stored_bytes(source, out):
    """(scratch values, scratch flags, output) bytes on disk of one untimed run on 4 workers. The
    scratch is measured when pass 1 reports its time: pass 2 removes the chunks it reads."""
    import glob
    import logging

    import distributed

    import quor.dask
    sizes = {}

    class MeasuringStages(list):
        def append(self, stage):
            if not self:
                (root,) = glob.glob(out + ".scratch-*")
                for name in ("values", "inside"):
                    sizes[name] = folder_bytes(os.path.join(root, name))
            super().append(stage)

    cluster = distributed.LocalCluster(n_workers=4, threads_per_worker=1, host="127.0.0.1",
                                       dashboard_address="127.0.0.1:0", silence_logs=logging.ERROR)
    client = distributed.Client(cluster)
    try:
        quor.dask.signed_edt(source, 1, out, client=client, stages=MeasuringStages())
        sizes["output"] = folder_bytes(out)
    finally:
        client.close()
        cluster.close()
        shutil.rmtree(out, ignore_errors=True)
    return sizes


def run_slicesdf(slicesdf, nifti, out, timings):
    start = time.perf_counter()
    subprocess.run([slicesdf, "--in", nifti, "--label", "1", "--threads", "1", "--out", out], check=True,
                   stdout=subprocess.DEVNULL)
    timings.append(time.perf_counter() - start)
    os.remove(out)


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--side", type=int, default=1024)
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--workers", type=int, nargs="+", default=[1, 2, 4, 8])
    p.add_argument("--dir", default="/tmp")
    p.add_argument("--sizes-only", action="store_true", help="only the stored bytes a voxel, no timings")
    p.add_argument("--slicesdf", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin", "slicesdf"))
    args = p.parse_args()
    free = shutil.disk_usage(args.dir).free
    needed = args.side ** 3 * 16  # labels twice, scratch 5 bytes, output and slicesdf's .npy 4 bytes each
    if free < needed:
        sys.exit(f"dask_edt_bench: {args.dir} has {free / 2 ** 30:.1f} GiB free, {needed / 2 ** 30:.1f} GiB needed")
    folder = tempfile.mkdtemp(prefix="quor-dask-bench-", dir=args.dir)
    try:
        source, nifti = os.path.join(folder, "labels.zarr"), os.path.join(folder, "labels.nii")
        start = time.perf_counter()
        make_labels(args.side, source, nifti)
        print(f"labels {args.side}^3 made in {time.perf_counter() - start:.1f} s under {folder}", flush=True)
        dask_times, slicesdf_times = {}, []
        for run in range(0 if args.sizes_only else args.runs):
            run_slicesdf(args.slicesdf, nifti, os.path.join(folder, "ref.npy"), slicesdf_times)
            for workers in args.workers:
                run_dask(workers, source, os.path.join(folder, "out.zarr"), dask_times)
                print(f"run {run + 1}: {workers} workers {dask_times[workers][-1][0]:.1f} s", flush=True)
        voxels = args.side ** 3
        sizes = stored_bytes(source, os.path.join(folder, "out.zarr"))
        print("stored bytes a voxel: " + ", ".join(f"{k} {v / voxels:.3f}" for k, v in sizes.items())
              + f"; input {folder_bytes(source) / voxels:.3f}")
        if args.sizes_only:
            return
        base = statistics.median(t for t, _ in dask_times[args.workers[0]])
        print(f"\n{args.side}^3 voxels, medians of {args.runs}, one thread a worker\n")
        print("| workers | wall (s) | Mvoxel/s | speed-up | pass 1 (s) | pass 2 (s) |")
        print("|---|---|---|---|---|---|")
        for workers in args.workers:
            wall = statistics.median(t for t, _ in dask_times[workers])
            passes = [statistics.median(s[i] for _, s in dask_times[workers]) for i in range(2)]
            print(f"| {workers} | {wall:.1f} | {voxels / wall / 1e6:.1f} | {base / wall:.2f} | {passes[0]:.1f} | "
                  f"{passes[1]:.1f} |")
        reference = statistics.median(slicesdf_times)
        print(f"\nslicesdf --threads 1 (read NIfTI, transform, write .npy): {reference:.1f} s; "
              f"one worker / slicesdf = {base / reference:.2f}")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
