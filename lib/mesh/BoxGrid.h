// A grid of chosen voxel sizes over a mesh's bounding box, as trisdf --voxel lays it out.
//
// Along each axis a the grid has ceil(extent_a / h_a) voxels (at least 1) plus `pad` on either
// side, and the mesh's box sits centred in the grid's box. Voxel (i, j, k) is the model-space box
// origin + [i h_0, (i + 1) h_0] x [j h_1, (j + 1) h_1] x [k h_2, (k + 1) h_2]. For the rasterizer
// the grid sits at the low corner of the smallest 2^depth cube of such voxels, mapped onto the
// unit cube axis by axis; boxes stay boxes, so its voxel-box overlap holds for any h.
#pragma once

#include <array>

#include "lib/core/Matrix.h"
#include "lib/core/Point.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    struct BoxGrid
    {
        std::array<unsigned int, 3> res = {0, 0, 0};
        std::array<double, 3> spacing = {1, 1, 1}; // model-space voxel sides
        Point<double, 3> origin;                   // model-space low corner of voxel (0, 0, 0)
        int depth = 0;                             // the enclosing cube has 2^depth voxels per side

        // The largest number of voxels along one axis: the rasterizer's deepest cube.
        static unsigned int MaxSide();

        bool isotropic() const { return spacing[0] == spacing[1] && spacing[1] == spacing[2]; }

        // Model coordinates minus the origin, where the distance paths measure.
        PathFrame boxFrame() const;
        // (model - origin) / (2^depth spacing), axis by axis: the rasterizer's unit cube.
        XForm<double, 4> modelToUnitCube() const;
        // Voxel (i, j, k) to its model-space centre.
        XForm<double, 4> gridToModel() const;
        // Voxel (i, j, k) to its centre in boxFrame().
        XForm<double, 4> gridToBox() const;
    };

    // The grid of voxel sides `spacing` with `pad` voxels of margin around the mesh's bounding
    // box (of the corners of its triangles). Error reports: an empty mesh, a coordinate that is
    // not finite, a side that is not a positive finite number, a negative pad, and a grid with
    // more than BoxGrid::MaxSide() voxels along an axis.
    BoxGrid MakeBoxGrid(const SimplicialComplex<double, 3, 2>& mesh, const std::array<double, 3>& spacing, int pad);
} // namespace Quor
