"""Draws docs/python_signed_slice.png: one slice of the bunny's signed distance, computed by the
module quor as trisdf --depth 7 --signed computes it, with its zero level.

    PYTHONPATH=build/python /usr/bin/python3 python/make_signed_slice_picture.py [output.png]
"""

import os
import sys

# This script's folder holds the package's sources without the extension: the built package
# on PYTHONPATH must win.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.colors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import quor  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "docs", "python_signed_slice.png")
    vertices, faces = quor.read_mesh(os.path.join(ROOT, "data", "bunny.ply"))
    distances, transform = quor.mesh_distance(vertices, faces, depth=7, signed=True)
    # The slice across the most inside voxels.
    z = int(np.argmax((distances < 0).sum(axis=(1, 2))))
    plane = distances[z]
    # One scale on each side of 0, so that the shallow inside shows as well as the far outside.
    norm = matplotlib.colors.TwoSlopeNorm(vmin=float(plane.min()), vcenter=0.0, vmax=float(plane.max()))
    figure, axes = plt.subplots(figsize=(6, 5), dpi=100)
    image = axes.imshow(plane, origin="lower", cmap="RdBu_r", norm=norm)
    axes.contour(plane, levels=[0], colors="black", linewidths=1)
    axes.set_title(f"quor.mesh_distance(bunny, depth=7, signed=True)[{z}]")
    axes.set_xlabel("x (voxels)")
    axes.set_ylabel("y (voxels)")
    figure.colorbar(image, ax=axes, label="signed distance (voxels): negative inside")
    figure.tight_layout()
    figure.savefig(out)
    print(f"Wrote {out} (slice z = {z}, voxel size {transform[0, 0]:.6g} model units)")


if __name__ == "__main__":
    main()
