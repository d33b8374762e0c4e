// Settings of the export writers (WriteGrid.h) that a format needs beyond the grid itself. Each
// format reads only its own members and ignores the others.
#pragma once

#include <optional>

namespace Quor
{
    // The length unit of the model space the grid-to-model transform maps to, as NIfTI records
    // it in xyzt_units. The grid file states none; millimetres is what medical readers expect.
    enum class SpatialUnit
    {
        Millimetre,
        Micrometre,
        Metre,
        Unknown // NIFTI_UNITS_UNKNOWN: readers assume nothing
    };

    struct ExportOptions
    {
        // .vdb: without a band limit every voxel of the grid is stored (active, background 0).
        // With one, only voxels whose |value| <= bandLimit are active and the background is
        // bandLimit; in the units of the samples, finite and above 0.
        std::optional<float> bandLimit;
        // .vdb with a band limit: the samples are a signed distance (negative inside), so the grid
        // is a level set: class GRID_LEVEL_SET, inactive values +-bandLimit by the sign of the
        // sample they stand for. OpenVDB expects level-set values in world (model) units.
        bool levelSet = false;
        // .nii, .nii.gz: the unit written to xyzt_units.
        SpatialUnit unit = SpatialUnit::Millimetre;
    };
} // namespace Quor
