// The band search's walk (BandSearch.h) for voxels far from the surface: the same visits, but only
// of the voxels that hold triangles, found through an OccupancyPyramid instead of by trying every
// offset of the search box.
//
// The walk measures the voxels of the box in the order of its table (increasing bound, then dz,
// dy, dx, then the mirror images) and stops at the first entry whose bound exceeds the best
// distance. An empty voxel measures nothing, and once an entry stops the walk every later one
// would too, so visiting only the occupied voxels, in the same order, with the same stop, measures
// the same triangles in the same order and keeps the same one. The occupied voxels come out of a
// best-first descent of the pyramid: a block's key is the least bound of the box voxels it covers,
// ahead of any voxel of that bound, so blocks open before any voxel they could hold is due.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/core/Point.h"
#include "lib/distance/banded/NeighborTable.h"
#include "lib/distance/banded/OccupancyPyramid.h"
#include "lib/distance/banded/TriangleRecords.h"
#include "lib/mesh/VoxelTriangles.h"

namespace Quor
{
    class PyramidSearch
    {
    public:
        // Whether the walk over `table` can be continued here: the table must be a whole box of
        // NeighborTable (every offset with 0 <= d_a <= reach_a) whose reach is below 2^20 along
        // every axis.
        static bool Fits(const std::vector<NeighborOffset>& table);

        // For `sparse` and its pyramid, and a table that Fits. One object per worker: it keeps
        // its own queue. Throws std::bad_alloc when its memory cannot be had.
        PyramidSearch(const VoxelTriangles& sparse, const OccupancyPyramid& pyramid,
                      const std::vector<NeighborOffset>& table);

        // Continues the walk of voxel (x, y, z), centre p, from table entry `entry` on: the
        // entries before it have been walked (WalkEntries) into `best` and `triangle`, under
        // `stamp` of the marks `seen`, without stopping; entry may be 0 or table.size().
        void resume(std::int64_t x, std::int64_t y, std::int64_t z, const Point<double, 3>& p, std::size_t entry,
                    const CompactTriangle* triangles, std::uint32_t stamp, std::uint32_t* seen, double& best,
                    int& triangle);

    private:
        // A block of the pyramid (order 0) or an occupied voxel (order: its entry's dz, dy, dx,
        // then the signs of its offset, then 1), ordered by bound and then by order.
        struct Item
        {
            double bound;
            std::uint64_t order;
            std::uint32_t i, j, k;
            std::int32_t level;
        };
        static bool Later(const Item& a, const Item& b)
        {
            return a.bound > b.bound || (a.bound == b.bound && a.order > b.order);
        }

        const VoxelTriangles& _sparse;
        const OccupancyPyramid& _pyramid;
        const std::vector<NeighborOffset>& _table;
        std::array<std::int64_t, 3> _reach;
        // _terms[a][g]: the bound's term for a gap of g voxels along axis a (0 for g = 0), taken
        // from the table, so that sums of them are the table's bounds bit for bit.
        std::array<std::vector<double>, 3> _terms;
        std::vector<Item> _queue;
    };
} // namespace Quor
