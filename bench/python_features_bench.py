"""quor.edt(return_indices=True) and quor.edt(multilabel=True) against the plain quor.edt of the
same shape, at 1 and 15 threads, and return_indices against scipy's at 1 thread.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_features_bench.py [--side 512] [--runs 5]
        [--scipy-runs 5] [--cells 100000] [--indices-only]

Inputs: a ball of radius side/3 (True inside) for the indices; for the labels, random Voronoi
cells around --cells random points (each voxel labelled by its nearest point, found with quor's
own indices), a third of the cells (about a third of the voxels) label 0. Every job's runs are
taken in turns, one of each per round, so the ratios are of medians measured side by side.
--indices-only leaves out the labels and their jobs."""

import argparse
import statistics
import time

import numpy as np
import scipy.ndimage as ndimage

import quor


def seconds(call):
    start = time.perf_counter()
    call()
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=512)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--scipy-runs", type=int, default=5)
    parser.add_argument("--cells", type=int, default=100000)
    parser.add_argument("--indices-only", action="store_true")
    args = parser.parse_args()
    n = args.side
    z, y, x = np.ogrid[:n, :n, :n]
    c = (n - 1) / 2
    ball = (z - c) ** 2 + (y - c) ** 2 + (x - c) ** 2 <= (n / 3) ** 2

    if not args.indices_only:
        rng = np.random.default_rng(1)
        points = np.ones((n, n, n), bool)
        flat = rng.choice(n ** 3, size=args.cells, replace=False)
        points.flat[flat] = False
        _, nearest = quor.edt(points, return_indices=True)
        ids = np.zeros((n, n, n), np.uint32)
        ids.flat[flat] = rng.permutation(args.cells) + 1
        labels = ids[tuple(nearest)]
        del nearest
        labels[labels % 3 == 0] = 0
        print(f"{n}^3, {args.cells} cells, {np.mean(labels == 0):.3f} of the voxels label 0", flush=True)

    jobs = {}
    for threads in (1, 15):
        jobs[f"plain edt(ball), {threads} t"] = lambda t=threads: quor.edt(ball, threads=t)
        jobs[f"edt(ball, return_indices), {threads} t"] = lambda t=threads: quor.edt(ball, threads=t,
                                                                                     return_indices=True)
        if not args.indices_only:
            jobs[f"plain edt(labels != 0), {threads} t"] = lambda t=threads: quor.edt(labels, threads=t)
            jobs[f"edt(labels, multilabel), {threads} t"] = lambda t=threads: quor.edt(labels, threads=t,
                                                                                       multilabel=True)
    times = {name: [] for name in jobs}
    if args.scipy_runs > 0:
        times["scipy return_indices(ball), 1 t"] = []
    for r in range(max(args.runs, args.scipy_runs)):
        if r < args.runs:
            for name, call in jobs.items():
                times[name].append(seconds(call))
        if r < args.scipy_runs:
            times["scipy return_indices(ball), 1 t"].append(
                seconds(lambda: ndimage.distance_transform_edt(ball, return_indices=True)))
        print(f"round {r + 1} done", flush=True)
    med = {name: statistics.median(t) for name, t in times.items()}
    print("| job | median (s) | runs |")
    print("|---|---:|---:|")
    for name, t in times.items():
        print(f"| {name} | {med[name]:.3f} | {len(t)} |")
    for threads in (1, 15):
        print(f"return_indices / plain, {threads} t: "
              f"{med[f'edt(ball, return_indices), {threads} t'] / med[f'plain edt(ball), {threads} t']:.2f}")
        if not args.indices_only:
            print(f"multilabel / plain, {threads} t: "
                  f"{med[f'edt(labels, multilabel), {threads} t'] / med[f'plain edt(labels != 0), {threads} t']:.2f}")
    if args.scipy_runs > 0:
        print(f"scipy return_indices / quor return_indices, 1 t: "
              f"{med['scipy return_indices(ball), 1 t'] / med['edt(ball, return_indices), 1 t']:.1f}")


if __name__ == "__main__":
    main()
