// The frames a mesh's distance grid lives in: grid coordinates, unit-cube coordinates and model
// coordinates.
//
// A grid of n = 2^depth voxels per side covers the unit cube; voxel (i, j, k) is the box
// [i/n, (i+1)/n] x [j/n, (j+1)/n] x [k/n, (k+1)/n] and has its centre at grid coordinates
// (i, j, k), so a unit-cube point p has grid coordinates n p - 0.5. The rasterizer fits the model
// into the unit cube (Rasterizer::_ModelToUnitCube); a grid point goes to the unit cube first and
// then to model space.
#pragma once

#include <cmath>
#include <cstdint>

#include "lib/core/Matrix.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    // 2^depth times the identity, translation (-0.5, -0.5, -0.5).
    inline XForm<double, 4> UnitCubeToGrid(int depth)
    {
        const double side = std::ldexp(1.0, depth);
        SquareMatrix<double, 3> linear;
        for (unsigned int d = 0; d < 3; d++) linear(d, d) = side;
        return MakeXForm(linear, Point<double, 3>{{-0.5, -0.5, -0.5}});
    }

    // unitCubeToModel * inverse(UnitCubeToGrid(depth)).
    inline XForm<double, 4> GridToModel(int depth, const XForm<double, 4>& unitCubeToModel)
    {
        bool inverted = false;
        return unitCubeToModel * UnitCubeToGrid(depth).Inverse(inverted);
    }

    // The unit-cube coordinate of the centre of cell i of n along one axis. Every stage that
    // needs a voxel's centre uses this one expression, so the centre is the same bits wherever
    // it is computed.
    inline double VoxelCentre(std::int64_t i, unsigned int n) { return (static_cast<double>(i) + 0.5) / n; }

    // A grid with the transform from its grid coordinates to model coordinates.
    template <typename Sample>
    struct ModelGrid
    {
        RegularGrid<Sample, 3> grid;
        XForm<double, 4> gridToModel;
    };
} // namespace Quor
