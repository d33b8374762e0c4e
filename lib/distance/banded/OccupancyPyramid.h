// Which blocks of voxels hold an occupied voxel, at every power-of-two block size: the hierarchy
// that lets the band search skip empty space instead of visiting it voxel by voxel.
//
// Level 0 is the occupancy of VoxelTriangles itself. Node (i, j, k) of level l >= 1 covers the
// voxels [i 2^l, (i + 1) 2^l) x [j 2^l, (j + 1) 2^l) x [k 2^l, (k + 1) 2^l) of the grid (cut off
// at its far faces) and keeps one bit per child of level l - 1: bit (cz << 2 | cy << 1 | cx) is
// set when child (2i + cx, 2j + cy, 2k + cz) holds an occupied voxel. The top level has a single
// node covering the whole grid.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lib/mesh/VoxelTriangles.h"

namespace Quor
{
    class OccupancyPyramid
    {
    public:
        // Built on the worker threads; an allocation failure throws std::bad_alloc.
        explicit OccupancyPyramid(const VoxelTriangles& sparse);

        // The level whose single node covers the grid, at least 1.
        int top() const { return static_cast<int>(_levels.size()); }

        // The children bits of node (i, j, k) of level l, 1 <= l <= top(); the node must exist.
        std::uint8_t children(int level, std::uint32_t i, std::uint32_t j, std::uint32_t k) const
        {
            const Level& at = _levels[static_cast<std::size_t>(level - 1)];
            return at.masks[(static_cast<std::size_t>(k) * at.size[1] + j) * at.size[0] + i];
        }

    private:
        struct Level
        {
            std::array<std::uint32_t, 3> size; // nodes along each axis
            std::vector<std::uint8_t> masks;   // x fastest
        };
        std::vector<Level> _levels; // levels 1 .. top()
    };
} // namespace Quor
