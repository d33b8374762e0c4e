/*
 * Builds the levels from the finest up, one byte per node. Level 1 takes its bits straight from
 * the occupancy words of the voxels; a higher level reduces each child mask of the level below to
 * one bit, so that level must be finished first. Within a level the rows of nodes are shared among
 * the workers.
 */
#include "lib/distance/banded/OccupancyPyramid.h"

#include <algorithm>

namespace Quor
{
    OccupancyPyramid::OccupancyPyramid(const VoxelTriangles& sparse)
    {
        std::array<std::uint32_t, 3> below = sparse.res;
        // Counts the halvings, at least one, that bring the longest side to a single node: for
        // side 5, 4 >> 3 is the first 0, so top is 3, with 3, 2 and 1 nodes.
        int top = 1;
        while ((std::max({sparse.res[0], sparse.res[1], sparse.res[2]}) - 1) >> top) top++;
        _levels.resize(static_cast<std::size_t>(top));
        for (int l = 1; l <= top; l++)
        {
            Level& level = _levels[static_cast<std::size_t>(l - 1)];
            for (unsigned int a = 0; a < 3; a++) level.size[a] = (below[a] + 1) / 2;
            level.masks.assign(std::size_t(level.size[0]) * level.size[1] * level.size[2], 0);
            const std::int64_t m0 = level.size[0], m1 = level.size[1], m2 = level.size[2];
            // Each node gathers its children, so the nodes are written by one worker each.
#pragma omp parallel for schedule(static)
            for (std::int64_t k = 0; k < m2; k++)
                for (std::int64_t j = 0; j < m1; j++)
                {
                    std::uint8_t* out = level.masks.data() + (k * m1 + j) * m0;
                    for (unsigned int c = 0; c < 4; c++)
                    {
                        const std::int64_t y = 2 * j + (c & 1), z = 2 * k + (c >> 1);
                        // With an odd size below, the last node lacks its second row of children,
                        // whose bits stay 0.
                        if (y >= below[1] || z >= below[2]) continue;
                        const unsigned int shift = 2 * c;
                        if (l == 1)
                        {
                            const std::uint64_t* row = sparse.occupied.data() + sparse.rowWord(y, z);
                            for (std::int64_t i = 0; i < m0; i++)
                            {
                                const std::int64_t x = 2 * i;
                                // x is even, so x & 63 is at most 62 and both bits lie in one
                                // word. In a row of odd length the last pair's second bit is past
                                // the row's end and must be clear.
                                const std::uint64_t pair = (row[x >> 6] >> (x & 63)) & 3;
                                out[i] = static_cast<std::uint8_t>(out[i] | (pair << shift));
                            }
                        }
                        else
                        {
                            const Level& child = _levels[static_cast<std::size_t>(l - 2)];
                            const std::uint8_t* row =
                                child.masks.data() + (std::size_t(z) * child.size[1] + std::size_t(y)) * child.size[0];
                            for (std::int64_t i = 0; i < m0; i++)
                            {
                                const std::int64_t x = 2 * i;
                                // The masks have no padding between rows, so without the check of
                                // x + 1 a row of odd length would take in the start of the next.
                                const unsigned int pair =
                                    (row[x] ? 1u : 0u) | (x + 1 < std::int64_t(child.size[0]) && row[x + 1] ? 2u : 0u);
                                out[i] = static_cast<std::uint8_t>(out[i] | (pair << shift));
                            }
                        }
                    }
                }
            below = level.size;
        }
    }
} // namespace Quor
