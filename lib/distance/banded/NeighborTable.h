// The search box of the banded path: the voxel offsets around a voxel, nearest first.
#pragma once

#include <vector>

namespace Quor
{
    // A voxel offset of the search box and the smallest squared distance from a voxel's centre to
    // any point of the voxel at that offset: h^2 times the sum over nonzero components c of
    // (|c| - 0.5)^2.
    struct NeighborOffset
    {
        int dx = 0, dy = 0, dz = 0;
        double lowerBound = 0;

        static double LowerBound(int dx, int dy, int dz, double h);
    };

    // The search box of a grid with `side` voxels per side, by increasing lower bound. The radius
    // is clamped to side - 1, since larger offsets reach no voxel; the box is mirror-symmetric,
    // so only offsets with dx, dy, dz >= 0 are kept, and each stands for its up to eight mirror
    // images, which share its bound. The first entry is (0, 0, 0) with bound 0. The entry count is
    // checked before allocating; a table that cannot be had is an error report.
    std::vector<NeighborOffset> NeighborTable(unsigned int radius, unsigned int side, double h);

} // namespace Quor
