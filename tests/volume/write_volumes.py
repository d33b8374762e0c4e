"""Writes small NIfTI files (with nibabel) and TIFF files (with tifffile, and Pillow
for LZW and PackBits, which tifffile writes only with imagecodecs) for the volume reader
tests, with what the readers must give for each.

Usage: write_volumes.py <folder>. Writes the files into the folder, each with <file>.expected (the
voxels the reader must return: x fastest, the stored type for NIfTI, uint32 labels for TIFF,
little-endian) and one line per file in manifest.txt:
  <file> <voxel type> <nx> <ny> <nz> <16 numbers: indexToWorld, row by row> <3 spacings> <units>
Exits with status 3 when nibabel, tifffile, Pillow or numpy is missing."""
import gzip
import os
import sys

try:
    import numpy as np
    import nibabel as nib
    import tifffile
    from PIL import Image
except ImportError as error:
    print("missing module: %s" % error, file=sys.stderr)
    sys.exit(3)

folder = sys.argv[1]
manifest = []


def record(name, kind, expected_xyz, affine, units):
    """expected_xyz is indexed [x, y, z]; it is written x fastest."""
    path = os.path.join(folder, name)
    expected_xyz.transpose(2, 1, 0).astype(expected_xyz.dtype.newbyteorder("<")).tofile(path + ".expected")
    spacing = np.linalg.norm(affine[:3, :3], axis=0)
    nx, ny, nz = expected_xyz.shape
    numbers = " ".join(repr(float(v)) for v in list(affine.reshape(-1)) + list(spacing))
    manifest.append("%s %s %d %d %d %s %s" % (name, kind, nx, ny, nz, numbers, units or "-"))


def pattern(shape, dtype, big=0):
    x, y, z = np.indices(shape)
    values = (x * 7 + y * 31 + z * 101 + 3).astype(np.int64)
    info = np.iinfo(dtype) if np.issubdtype(dtype, np.integer) else None
    if info is not None:
        values = values % (min(int(info.max), 1 << 20) + 1)
        if info.min < 0:
            values = values - values.max() // 2
        out = values.astype(dtype)
        if big:  # the extremes of the type survive exactly
            out[0, 0, 0] = info.max
            out[-1, -1, -1] = info.min if info.min < 0 else info.max - 1
        return out
    return (values * 0.25 - 3.5).astype(dtype)


# An axis-swapping, anisotropic sform: index axis 0 runs along world z, axis 2 along world x.
swap = np.array([[0, 0, 2.5, 10], [0, -0.8, 0, 20], [1.2, 0, 0, -5], [0, 0, 0, 1]], float)
rotation = np.array([[0.6, -0.8, 0, 1], [0.8, 0.6, 0, 2], [0, 0, 1.5, 3], [0, 0, 0, 1]], float)
rotation[:3, 0] *= 2.0

nifti_cases = [
    # name, class, dtype, shape, sform (code), qform (code), units, big endian
    ("n1_uint8_sform_swap.nii", nib.Nifti1Image, np.uint8, (5, 4, 3), (swap, 2), (None, 0), "mm", False),
    ("n1_int16_qform.nii.gz", nib.Nifti1Image, np.int16, (4, 3, 6), (None, 0), (rotation, 1), "mm", False),
    ("n1_int16_bigendian.nii", nib.Nifti1Image, np.int16, (3, 5, 2), (swap, 1), (None, 0), "micron", True),
    ("n1_float32.nii", nib.Nifti1Image, np.float32, (3, 3, 3), (rotation, 4), (swap, 1), "mm", False),
    ("n1_uint32.nii.gz", nib.Nifti1Image, np.uint32, (2, 3, 4), (swap, 2), (None, 0), "meter", False),
    ("n1_int8.nii", nib.Nifti1Image, np.int8, (6, 2, 2), (None, 0), (None, 0), "mm", False),
    ("n2_uint16_both.nii", nib.Nifti2Image, np.uint16, (4, 4, 2), (swap, 2), (rotation, 1), "mm", False),
    ("n2_int32_none.nii.gz", nib.Nifti2Image, np.int32, (3, 2, 5), (None, 0), (None, 0), None, False),
    ("n2_int64.nii", nib.Nifti2Image, np.int64, (2, 2, 3), (rotation, 2), (None, 0), "mm", False),
    ("n2_uint64.nii.gz", nib.Nifti2Image, np.uint64, (3, 2, 2), (swap, 2), (None, 0), "mm", False),
    ("n2_float64.nii", nib.Nifti2Image, np.float64, (2, 3, 2), (None, 0), (rotation, 1), "mm", False),
]
for name, kind, dtype, shape, (sform, scode), (qform, qcode), units, big in nifti_cases:
    data = pattern(shape, dtype, big=1)
    stored = data.astype(data.dtype.newbyteorder(">")) if big else data
    image = kind(stored, None, dtype=stored.dtype)
    header = image.header
    header.set_zooms((1.5, 0.5, 2.0))
    image.set_sform(sform if sform is not None else np.eye(4), code=scode)
    image.set_qform(qform if qform is not None else np.eye(4), code=qcode)
    if units:
        header.set_xyzt_units(xyz=units)
    header.set_slope_inter(None, None)
    path = os.path.join(folder, name)
    nib.save(image, path)
    if qcode == 0 and scode == 0:
        # nibabel makes up forms from its own default affine on saving: patch the header's bytes
        # to give the file neither, with spacings only.
        patched = nib.load(path).header.copy()
        # The voxels follow the header and the 4-byte extension flag, as nibabel wrote them.
        patched["vox_offset"] = len(patched.binaryblock) + 4
        patched["qform_code"] = 0
        patched["sform_code"] = 0
        patched["pixdim"][1:4] = (1.5, 0.5, 2.0)
        opener = gzip.open if name.endswith(".gz") else open
        with opener(path, "rb") as f:
            content = f.read()
        block = patched.binaryblock
        with opener(path, "wb") as f:
            f.write(block + content[len(block):])
    written = nib.load(os.path.join(folder, name)).header
    if written["sform_code"] > 0:
        affine = written.get_sform()
    elif written["qform_code"] > 0:
        affine = written.get_qform()
    else:
        affine = np.diag(list(written["pixdim"][1:4]) + [1.0])
    unit_text = {"mm": "mm", "micron": "um", "meter": "m"}.get(units, "")
    kind_name = np.dtype(dtype).name
    record(name, kind_name, data.astype(np.dtype(dtype)), affine, unit_text)


def grey_labels(pages):
    g = pages.astype(np.uint32)
    return (g << 16) | (g << 8) | g


def rgb_labels(pages):
    p = pages.astype(np.uint32)
    return (p[..., 0] << 16) | (p[..., 1] << 8) | p[..., 2]


def record_tiff(name, labels_zyx):
    record(name, "uint32", labels_zyx.transpose(2, 1, 0), np.eye(4), "")


rng = np.random.default_rng(7)
grey8 = rng.integers(0, 256, (3, 5, 6), dtype=np.uint8)
grey16 = rng.integers(0, 65536, (4, 3, 5), dtype=np.uint16)
rgb = rng.integers(0, 256, (2, 4, 7, 3), dtype=np.uint8)
rgba = rng.integers(0, 256, (2, 3, 4, 4), dtype=np.uint8)
indices = rng.integers(0, 256, (2, 5, 3), dtype=np.uint8)
colormap = rng.integers(0, 65536, (3, 256), dtype=np.uint16)
tiled = rng.integers(0, 256, (2, 18, 20), dtype=np.uint8)
tiled16 = rng.integers(0, 65536, (1, 17, 33), dtype=np.uint16)
bits = rng.integers(0, 2, (2, 3, 11)).astype(bool)

tiff_cases = [
    ("grey8.tif", grey8, dict(photometric="minisblack"), grey_labels(grey8)),
    ("rgb_deflate.tif", rgb, dict(photometric="rgb", compression="zlib"), rgb_labels(rgb)),
    ("rgba.tiff", rgba, dict(photometric="rgb", extrasamples=["unassalpha"]), rgb_labels(rgba)),
    ("palette.tif", indices, dict(photometric="palette", colormap=colormap),
     rgb_labels(np.stack([colormap[c][indices] >> 8 for c in range(3)], axis=-1))),
    ("tiled_deflate.tif", tiled, dict(photometric="minisblack", tile=(16, 16), compression="zlib"), grey_labels(tiled)),
    ("tiled16_deflate.tif", tiled16, dict(tile=(16, 16), compression="zlib"), tiled16.astype(np.uint32)),
    ("bilevel.tif", bits, dict(photometric="minisblack"), grey_labels(bits.astype(np.uint8) * 255)),
    ("rows_per_strip.tif", grey8, dict(photometric="minisblack", rowsperstrip=2, compression="zlib"), grey_labels(grey8)),
]
for name, pages, options, labels in tiff_cases:
    tifffile.imwrite(os.path.join(folder, name), pages, **options)
    record_tiff(name, labels)

# tifffile needs imagecodecs for LZW and PackBits; Pillow writes it through libtiff.
lzw_pages = [Image.fromarray(page) for page in grey16]
lzw_pages[0].save(os.path.join(folder, "grey16_lzw.tif"), compression="tiff_lzw", save_all=True,
                  append_images=lzw_pages[1:])
record_tiff("grey16_lzw.tif", grey16.astype(np.uint32))
rgb_lzw = [Image.fromarray(page) for page in rgb]
rgb_lzw[0].save(os.path.join(folder, "rgb_lzw.tif"), compression="tiff_lzw", save_all=True, append_images=rgb_lzw[1:])
record_tiff("rgb_lzw.tif", rgb_labels(rgb))
packbits_pages = [Image.fromarray(page) for page in grey8]
packbits_pages[0].save(os.path.join(folder, "grey8_packbits.tif"), compression="packbits", save_all=True,
                       append_images=packbits_pages[1:])
record_tiff("grey8_packbits.tif", grey_labels(grey8))

with open(os.path.join(folder, "manifest.txt"), "w") as out:
    out.write("\n".join(manifest) + "\n")
