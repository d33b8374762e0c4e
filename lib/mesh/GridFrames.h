// The frames a mesh's distance grid lives in: grid coordinates, unit-cube coordinates and model
// coordinates.
//
// A grid of n = 2^depth voxels per side covers the unit cube; voxel (i, j, k) is the box
// [i/n, (i+1)/n] x [j/n, (j+1)/n] x [k/n, (k+1)/n] and has its centre at grid coordinates
// (i, j, k), so a unit-cube point p has grid coordinates n p - 0.5. The rasterizer fits the model
// into the unit cube (Rasterizer::_ModelToUnitCube); a grid point goes to the unit cube first and
// then to model space.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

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

    // The centre of cell i along an axis whose cells are `spacing` long, in a frame where cell 0
    // starts at 0. For spacing 1/n with n a power of two this is the bits of VoxelCentre(i, n),
    // since scaling by a power of two is exact either way.
    inline double CellCentre(std::int64_t i, double spacing) { return (static_cast<double>(i) + 0.5) * spacing; }

    // CellCentre of the cells 0 .. count - 1 of an axis, for loops that visit every cell.
    inline std::vector<double> CellCentres(unsigned int count, double spacing)
    {
        std::vector<double> out(count);
        for (unsigned int i = 0; i < count; i++) out[i] = CellCentre(i, spacing);
        return out;
    }

    // Where a distance path measures: the frame that the mesh is moved into, in which voxel
    // (i, j, k) is the box of sides spacing[a] starting at (i spacing[0], j spacing[1],
    // k spacing[2]). The 2^depth cube uses the unit cube (spacing 1/2^depth); a grid of chosen
    // voxel sizes uses model coordinates minus the grid's corner, so lengths are model lengths.
    struct PathFrame
    {
        XForm<double, 4> modelToFrame;
        std::array<double, 3> spacing = {1, 1, 1};

        Point<double, 3> centre(std::int64_t i, std::int64_t j, std::int64_t k) const
        {
            return Point<double, 3>{{CellCentre(i, spacing[0]), CellCentre(j, spacing[1]), CellCentre(k, spacing[2])}};
        }
    };

    // A grid with the transform from its grid coordinates to model coordinates, and the frame
    // its path measured in.
    template <typename Sample>
    struct ModelGrid
    {
        RegularGrid<Sample, 3> grid;
        XForm<double, 4> gridToModel;
        PathFrame frame;
    };
} // namespace Quor
