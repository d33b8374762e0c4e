/*
 * Fits a voxel grid around a mesh's bounding box and derives the transforms between voxel indices,
 * model space, the box frame and the rasterizer's unit cube. MakeBoxGrid validates its input, then
 * sets resolution, spacing, origin and depth. The transforms are computed from these fields at
 * each call, so changing a field changes the later results.
 */
#include "lib/mesh/BoxGrid.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "lib/core/Messages.h"
#include "lib/mesh/Rasterizer.h"

namespace Quor
{
    unsigned int BoxGrid::MaxSide() { return 1u << Rasterizer<double, 3>::MaxDepth(); }

    PathFrame BoxGrid::boxFrame() const
    {
        PathFrame frame;
        // A pure shift, so lengths in this frame are still model lengths.
        frame.modelToFrame = MakeXForm(SquareMatrix<double, 3>::Identity(), Point<double, 3>{} - origin);
        frame.spacing = spacing;
        return frame;
    }

    XForm<double, 4> BoxGrid::modelToUnitCube() const
    {
        SquareMatrix<double, 3> linear;
        Point<double, 3> translation;
        for (unsigned int a = 0; a < 3; a++)
        {
            // ldexp gives spacing times 2^depth, the cube's side along this axis. With spacing
            // 0.5, depth 3 and origin 10 the side is 4, and model coordinate 12 maps to 12/4 -
            // 10/4 = 0.5.
            const double side = std::ldexp(spacing[a], depth);
            linear(a, a) = 1 / side;
            translation[a] = -origin[a] / side;
        }
        return MakeXForm(linear, translation);
    }

    XForm<double, 4> BoxGrid::gridToBox() const
    {
        SquareMatrix<double, 3> linear;
        Point<double, 3> translation;
        for (unsigned int a = 0; a < 3; a++)
        {
            linear(a, a) = spacing[a];
            // Integer indices stand for voxel centres, half a voxel in from the low face.
            translation[a] = 0.5 * spacing[a];
        }
        return MakeXForm(linear, translation);
    }

    XForm<double, 4> BoxGrid::gridToModel() const
    {
        SquareMatrix<double, 3> linear;
        Point<double, 3> translation;
        for (unsigned int a = 0; a < 3; a++)
        {
            linear(a, a) = spacing[a];
            // The same map as gridToBox, moved by the origin: with spacing 2 and origin 10, index
            // 3 lands on 17, the middle of 16..18.
            translation[a] = origin[a] + 0.5 * spacing[a];
        }
        return MakeXForm(linear, translation);
    }

    BoxGrid MakeBoxGrid(const SimplicialComplex<double, 3, 2>& mesh, const std::array<double, 3>& spacing, int pad)
    {
        const char* const function = "Quor::MakeBoxGrid";
        for (unsigned int a = 0; a < 3; a++)
        {
            // Written as a negated comparison so that NaN is refused too; infinity passes here and
            // is caught next.
            if (!(spacing[a] > 0)) QUOR_ERROR(function, "Voxel size must be positive: ", spacing[a]);
            if (!std::isfinite(spacing[a])) QUOR_ERROR(function, "Voxel size must be finite: ", spacing[a]);
        }
        if (pad < 0) QUOR_ERROR(function, "Padding must not be negative: ", pad);
        // Must come before mesh[0] is read to start the bounds.
        if (mesh.size() == 0) QUOR_ERROR(function, "Empty simplicial complex");

        Point<double, 3> min = mesh[0][0], max = mesh[0][0];
        for (std::size_t i = 0; i < mesh.size(); i++)
        {
            const Simplex<double, 3, 2> triangle = mesh[i];
            for (unsigned int j = 0; j < 3; j++)
                for (unsigned int a = 0; a < 3; a++)
                {
                    const double c = triangle[j][a];
                    if (!std::isfinite(c)) QUOR_ERROR(function, "Mesh has a non-finite coordinate: triangle ", i);
                    min[a] = std::min(min[a], c);
                    max[a] = std::max(max[a], c);
                }
        }

        BoxGrid grid;
        grid.spacing = spacing;
        const double limit = BoxGrid::MaxSide();
        unsigned int side = 1;
        for (unsigned int a = 0; a < 3; a++)
        {
            const double extent = max[a] - min[a];
            // A flat mesh still gets one voxel across.
            const double cells = std::max(std::ceil(extent / spacing[a]), 1.0) + 2.0 * pad;
            // Tested while still a double, so a count that overflowed to infinity is refused
            // before the cast to unsigned.
            if (!(cells <= limit))
                QUOR_ERROR(function, "Grid too large: ", cells, " voxels along axis ", a, " (at most ", limit, ")");
            grid.res[a] = static_cast<unsigned int>(cells);
            // The longest axis sets the depth: 6 voxels need depth 3 (8 per side), a single voxel
            // depth 0.
            side = std::max(side, grid.res[a]);
            // Half the grid's length below the box's middle. A box 0..10 with spacing 3 and pad 1
            // gets 4 + 2 = 6 voxels, so the origin is 5 - 9 = -4 and the grid ends at 14, leaving
            // 4 on both sides.
            grid.origin[a] = (min[a] + max[a]) * 0.5 - 0.5 * cells * spacing[a];
            if (!std::isfinite(grid.origin[a]))
                QUOR_ERROR(function, "Grid corner is not finite along axis ", a,
                           ": the mesh or the voxels are too large");
        }
        while ((1u << grid.depth) < side) grid.depth++;
        return grid;
    }
} // namespace Quor
