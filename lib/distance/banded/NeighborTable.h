// The search box of the banded path: the voxel offsets around a voxel, nearest first.
#pragma once

#include <array>
#include <vector>

namespace Quor
{
    // A voxel offset of the search box and the smallest squared distance from a voxel's centre to
    // any point of the voxel at that offset: the sum over nonzero components c along axis a of
    // (|c| - 0.5)^2 h_a^2, for voxel sides h_a.
    struct NeighborOffset
    {
        int dx = 0, dy = 0, dz = 0;
        double lowerBound = 0;

        static double LowerBound(int dx, int dy, int dz, const std::array<double, 3>& spacing);
        static double LowerBound(int dx, int dy, int dz, double h);
    };

    // The search box of a grid with `side` voxels per side, by increasing lower bound. The radius
    // is clamped to side - 1, since larger offsets reach no voxel; the box is mirror-symmetric,
    // so only offsets with dx, dy, dz >= 0 are kept, and each stands for its up to eight mirror
    // images, which share its bound. The first entry is (0, 0, 0) with bound 0. The entry count is
    // checked before allocating; a table that cannot be had is an error report.
    std::vector<NeighborOffset> NeighborTable(unsigned int radius, unsigned int side, double h);

    // The same for a grid of res[a] voxels of side spacing[a] along axis a: the radius is clamped
    // to res[a] - 1 along each axis, so the box may be flatter along a short axis.
    std::vector<NeighborOffset> NeighborTable(unsigned int radius, const std::array<unsigned int, 3>& res,
                                              const std::array<double, 3>& spacing);

} // namespace Quor
