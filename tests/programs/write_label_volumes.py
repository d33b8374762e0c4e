"""Writes one small label volume in several files for the slicesdf input tests: a NIfTI-1 .nii.gz
(int16 labels, an axis-swapping anisotropic affine, written by nibabel), a multi-page TIFF of
8-bit grey pages (tifffile), and the same pages as grey PNG slices (Pillow) with their list.

Usage: write_label_volumes.py <folder>. The labels are 0, 1, 2 and 3 (grey 0, 40, 80, 120 in the
images). Exits with status 3 when numpy, nibabel, tifffile or Pillow is missing."""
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
nx, ny, nz = 13, 11, 9
z, y, x = np.mgrid[0:nz, 0:ny, 0:nx]
labels = np.zeros((nz, ny, nx), np.int16)  # indexed [z, y, x]
labels[(x - 6.2) ** 2 + (y - 5.1) ** 2 + ((z - 4.3) * 1.4) ** 2 < 16] = 3
labels[(x < 3) & (y > 6)] = 1
labels[(z == 0) & (x > 9)] = 2

# Index axis 0 steps 0.7 along world y, axis 1 steps 0.5 along world x, axis 2 steps 2.5 along z.
affine = np.array([[0, 0.5, 0, -10], [0.7, 0, 0, 4], [0, 0, 2.5, 1.5], [0, 0, 0, 1]], float)
image = nib.Nifti1Image(np.ascontiguousarray(labels.transpose(2, 1, 0)), affine)  # nibabel: [x, y, z]
image.set_sform(affine, code=2)
image.set_qform(affine, code=1)
nib.save(image, os.path.join(folder, "labels.nii.gz"))

grey = (labels * 40).astype(np.uint8)
tifffile.imwrite(os.path.join(folder, "stack.tif"), grey, photometric="minisblack")
names = []
for k in range(nz):
    name = os.path.join(folder, "slice%02d.png" % k)
    Image.fromarray(grey[k], mode="L").save(name)
    names.append(name)
with open(os.path.join(folder, "slices.txt"), "w") as out:
    out.write("\n".join(names) + "\n")
