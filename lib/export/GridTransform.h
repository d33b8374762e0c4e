// What a grid file's transform says about its voxels: how far apart they lie along each index
// axis, and whether its linear part maps the grid onto a volume at all. A singular one puts
// every voxel on a plane, a line or a point in model space, and the export formats (WriteGrid.h)
// would carry that as zero spacing without complaint.
#pragma once

#include <array>
#include <string>

#include "lib/core/Matrix.h"

namespace Quor
{
    // The lengths of columns 0..2 of the linear part: the model distance between neighbouring
    // voxels along index axes x, y and z (+infinity for a column too long for a double).
    std::array<double, 3> VoxelSize(const XForm<double, 4>& gridToModel);

    // Why the 3x3 linear part is singular, as a phrase for a message ("column 1 (index axis y)
    // has length 0"); empty when it is not. Singular means a column of length 0 or one that is
    // not finite, or columns that span no volume: the determinant of the columns scaled to
    // length 1 is within rounding of 0 (below 1e-12 in magnitude), so columns that are parallel
    // or in one plane on paper count even when rounding leaves a trace of volume.
    std::string SingularLinearPart(const XForm<double, 4>& gridToModel);
} // namespace Quor
