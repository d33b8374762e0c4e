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
#include "lib/distance/banded/BandSearch.h"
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
        // `stamp` of `marks`, without stopping; entry may be 0 or table.size(). May start the
        // voxel again under a new stamp.
        void resume(std::int64_t x, std::int64_t y, std::int64_t z, const Point<double, 3>& p, std::size_t entry,
                    const CompactTriangle* triangles, SearchMarks& marks, std::uint32_t stamp, double& best,
                    int& triangle);

    private:
        // A block of the pyramid (order 0) or an occupied voxel (order: see Box::order), ordered by
        // bound and then by order.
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
        // Where the walk resumes: the bound and the dz, dy, dx order of an entry.
        struct Key
        {
            double bound;
            std::uint64_t order;
        };
        struct Box;

        // The walk from `from` over the occupied voxels whose bound is at most `reach`, gathered
        // and sorted; false when it does not stop within them and ends with a best beyond the
        // reach, so that voxels past them might still be due.
        bool _gathered(const Box& box, double reach, const Key& from, const Point<double, 3>& p,
                       const CompactTriangle* triangles, std::uint32_t stamp, std::uint32_t* seen, double& best,
                       int& triangle);
        // Gathers the occupied voxels within a reach of at least `reach` of the next voxels of the
        // row from `voxel` on, into _run.
        void _gatherRun(const Box& voxel, double reach);
        // The walk from `from` by a best-first descent of the pyramid, which needs no reach.
        void _queued(const Box& box, const Key& from, const Point<double, 3>& p, const CompactTriangle* triangles,
                     std::uint32_t stamp, std::uint32_t* seen, double& best, int& triangle);

        const VoxelTriangles& _sparse;
        const OccupancyPyramid& _pyramid;
        const std::vector<NeighborOffset>& _table;
        std::array<std::int64_t, 3> _reach;
        // _terms[a][g]: the bound's term for a gap of g voxels along axis a (0 for g = 0), taken
        // from the table, so that sums of them are the table's bounds bit for bit.
        std::array<std::vector<double>, 3> _terms;
        std::vector<Item> _queue, _stack, _voxels;
        // The occupied voxels within `reach` of any voxel first .. last of row (y, z).
        struct Run
        {
            double reach = -1;
            std::int64_t first = 0, last = -1, y = -1, z = -1;
            std::vector<std::array<std::uint32_t, 3>> voxels;
        } _run;
        double _diagonal = 0; // of a voxel, in the frame's units
        // The voxel that last gave a voxel its nearest triangle, or -1s: the next voxel's reach
        // is tried from it.
        std::array<std::int64_t, 3> _hint = {-1, -1, -1};
    };
} // namespace Quor
