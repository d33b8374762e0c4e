// NIfTI-1 single files: ".nii" (header, 4 extender bytes of 0, samples from byte 352) and ".nii.gz"
// (the same bytes gzipped). Samples are float32 (datatype 16) in the machine's byte order, as is
// the header, x fastest as in the grid file; no intensity scaling (scl_slope 0).
//
// Frame. NIfTI's world is right-anterior-superior (RAS+). The project's other frame-aware export,
// .nrrd (NrrdWriter.h), declares model coordinates to be left-posterior-superior (LPS, ITK's
// frame), so that one grid lands in one place in every viewer. The NIfTI world matrix is
// therefore the grid-to-model transform with its first two rows negated (LPS to RAS): a reader
// that works in LPS, as ITK does, gets the grid-to-model transform back exactly, and nibabel's
// affine is diag(-1, -1, 1, 1) times it.
//
// Transforms. The sform (srow_x/y/z) holds that matrix with sform_code 1 (NIFTI_XFORM_SCANNER_ANAT):
// model space is the file's own world, not an alignment to another image (which code 2 would
// claim). The qform holds it too, with qform_code 1, when its linear part is a rotation times a
// diagonal scaling (columns orthogonal within 1e-6 of the product of their lengths); the
// quaternion, qoffset and qfac (pixdim[0], -1 for a left-handed transform) come from
// nifti_mat44_to_quatern. A sheared transform has no quaternion form: qform_code is 0 and
// readers use the sform. pixdim[1..3] are the lengths of the transform's columns 0..2 (the voxel
// size) in every case.
//
// Units. xyzt_units holds the spatial unit of ExportOptions::unit (millimetres unless said
// otherwise; the grid file has no unit of its own) and no time unit.
//
// Limits: NIfTI-1 holds 1 to 32767 voxels along an axis; an empty grid or a larger one is
// refused before anything is written.
#pragma once

#include <string>

#include "lib/core/Matrix.h"
#include "lib/export/ExportOptions.h"
#include "lib/grid/SampleSource.h"

namespace Quor
{
    // The bytes before the samples (the header and its extender, the samples in the machine's
    // order); refuses what WriteNifti refuses.
    std::string NiftiHeaderBytes(const std::string& fileName, const unsigned int res[3],
                                 const XForm<double, 4>& gridToModel, SpatialUnit unit);

    void WriteNifti(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                    const XForm<double, 4>& gridToModel, SpatialUnit unit, bool gzipped);

    // Whether the linear part is a rotation (or a reflection) times a diagonal scaling, the
    // transforms a NIfTI qform can hold.
    bool HasOrthogonalColumns(const XForm<double, 4>& gridToModel);
} // namespace Quor
