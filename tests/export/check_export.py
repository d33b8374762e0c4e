"""Reads an exported grid with an independent reader and compares it with the grid file it came
from (read by python/quorgrid.py).

    check_export.py <npy|nifti|vdb> <export file> <grid file> [key=value ...]

Keys: qform_code, sform_code, unit_code (NIfTI); band, level_set=1 (VDB). Prints "OK" and exits
with 0 when everything matches, prints the mismatches and exits with 1 otherwise, and exits with
77 naming the module when a reader is not installed (the test then skips).
"""

import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))

try:
    import numpy as np
except ImportError:
    print("numpy is not installed")
    sys.exit(77)
import quorgrid

# The NIfTI world is RAS; the exports take model coordinates as LPS, so x and y are negated.
LPS_TO_RAS = np.diag([-1.0, -1.0, 1.0, 1.0])
problems = []


def expect(condition, what):
    if not condition:
        problems.append(what)


def same_bits(a, b):
    return a.shape == b.shape and np.array_equal(a.view(np.uint32), b.view(np.uint32))


def check_npy(path, samples, transform, options):
    array = np.load(path)
    expect(array.dtype == np.dtype("<f4"), "dtype %s" % array.dtype)
    expect(not np.isfortran(array) or array.ndim < 2, "Fortran order")
    expect(same_bits(np.ascontiguousarray(array, "<f4"), samples), "samples differ")


def check_nifti(path, samples, transform, options):
    try:
        import nibabel
        import nibabel.openers
    except ImportError:
        print("nibabel is not installed")
        sys.exit(77)
    image = nibabel.load(path)
    header = image.header
    expect(isinstance(image, nibabel.Nifti1Image), "not NIfTI-1: %s" % type(image).__name__)
    data = np.asanyarray(image.dataobj)
    expect(data.dtype == np.float32, "dtype %s" % data.dtype)
    # nibabel indexes [x, y, z]; quorgrid [z, y, x].
    expect(same_bits(np.ascontiguousarray(data.transpose(2, 1, 0)), samples), "samples differ")
    expect(header.get_slope_inter() == (None, None), "scaling %s" % (header.get_slope_inter(),))
    want = LPS_TO_RAS @ transform
    tolerance = 1e-6 * max(1.0, np.abs(want).max())
    sform, sform_code = header.get_sform(coded=True)
    expect(int(sform_code) == int(options.get("sform_code", 1)), "sform_code %s" % sform_code)
    expect(sform is not None and np.allclose(sform, want, rtol=0, atol=tolerance), "sform\n%s" % sform)
    expect(np.allclose(image.affine, want, rtol=0, atol=tolerance), "affine\n%s" % image.affine)
    qform, qform_code = header.get_qform(coded=True)
    expect(int(qform_code) == int(options.get("qform_code", 1)), "qform_code %s" % qform_code)
    if int(qform_code) > 0:
        expect(np.allclose(qform, want, rtol=0, atol=10 * tolerance), "qform\n%s" % qform)
    lengths = np.sqrt((transform[:3, :3] ** 2).sum(axis=0))
    expect(np.allclose(header["pixdim"][1:4], lengths, rtol=1e-6), "pixdim %s" % header["pixdim"])
    expect(header["pixdim"][0] == (-1 if np.linalg.det(transform[:3, :3]) < 0 else 1), "qfac %s" % header["pixdim"][0])
    spatial, temporal = header.get_xyzt_units()
    expect(int(header["xyzt_units"]) == int(options.get("unit_code", 2)), "xyzt_units %s (%s)" % (header["xyzt_units"], spatial))
    # nibabel's image header forgets the file's offset and scaling; the header as stored keeps them.
    with nibabel.openers.ImageOpener(path) as stored:
        raw = nibabel.Nifti1Header.from_fileobj(stored)
    expect(raw["vox_offset"] == 352, "vox_offset %s" % raw["vox_offset"])
    expect(raw["scl_slope"] == 0 and raw["scl_inter"] == 0, "scl %s %s" % (raw["scl_slope"], raw["scl_inter"]))
    expect(raw["magic"] == b"n+1", "magic %s" % raw["magic"])


def check_vdb(path, samples, transform, options):
    try:
        import pyopenvdb as vdb
    except ImportError:
        print("pyopenvdb (python3-openvdb) is not installed")
        sys.exit(77)
    grids = vdb.readAllGridMetadata(path)
    expect([g.name for g in grids] == ["distance"], "grids %s" % [g.name for g in grids])
    grid = vdb.read(path, "distance")
    expect(grid.valueTypeName == "float", "value type %s" % grid.valueTypeName)
    band = float(options["band"]) if "band" in options else None
    level_set = options.get("level_set") == "1"
    expect(grid.gridClass == ("level set" if level_set else "unknown"), "grid class %s" % grid.gridClass)
    expect(grid.background == (np.float32(band) if band is not None else 0.0), "background %s" % grid.background)
    # Index point (i, j, k) is voxel (i, j, k)'s centre: it maps where the grid file says.
    nz, ny, nx = samples.shape
    for ijk in [(0, 0, 0), (nx - 1, 0, 0), (0, ny - 1, 0), (0, 0, nz - 1), (nx - 1, ny - 1, nz - 1)]:
        world = np.array(grid.transform.indexToWorld(ijk))
        want = (transform @ np.array([*ijk, 1.0]))[:3]
        expect(np.allclose(world, want, rtol=0, atol=1e-9 * max(1.0, np.abs(want).max())),
               "voxel %s at %s, not %s" % (ijk, world, want))
    active = {}
    for item in grid.iterOnValues():
        expect(item.count == 1, "an active tile at %s" % (item.min,))
        active[tuple(item.min)] = item.value
    accessor = grid.getConstAccessor()
    for z in range(nz):
        for y in range(ny):
            for x in range(nx):
                v = samples[z, y, x]
                stored = band is None or abs(v) <= band
                expect(((x, y, z) in active) == stored, "voxel %s active: %s" % ((x, y, z), not stored))
                got = np.float32(accessor.getValue((x, y, z)))
                if stored:
                    expect(same_bits(np.array([got]), np.array([v])), "voxel %s holds %s, not %s" % ((x, y, z), got, v))
                elif level_set:
                    want = np.float32(-band if v < 0 else band)
                    expect(got == want, "inactive voxel %s holds %s, not %s" % ((x, y, z), got, want))
    expect(len(active) == sum(1 for v in samples.flat if band is None or abs(v) <= band),
           "%d active voxels" % len(active))
    # Far outside the grid: the background, with the sign of the inside for a level set's interior.
    if level_set and (samples < -band).all():
        expect(accessor.getValue((nx + 100, 0, 0)) in (band, -band), "far value")


def main():
    kind, path, grid_path = sys.argv[1:4]
    options = dict(word.split("=", 1) for word in sys.argv[4:])
    samples, transform = quorgrid.load(grid_path)
    {"npy": check_npy, "nifti": check_nifti, "vdb": check_vdb}[kind](path, samples, transform, options)
    if problems:
        print("\n".join(problems[:20]))
        sys.exit(1)
    print("OK")


if __name__ == "__main__":
    main()
