// The band search of the banded path: for a voxel, the nearest triangle filed within the search
// box around it.
//
// The offsets of the box are visited in order of increasing lower bound (NeighborTable.h), each
// with its mirror images, and the search stops at the first offset whose bound exceeds the best
// distance so far; a triangle filed in several voxels of the box is measured once. Equal distances
// go to the lower triangle index, so the result does not depend on the order of the voxels'
// lists or of the visits.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/core/Report.h"
#include "lib/distance/banded/NeighborTable.h"
#include "lib/distance/banded/TriangleRecords.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/VoxelTriangles.h"

namespace Quor
{
    // One worker's record of the triangles already measured for the current voxel: measuring one
    // again gives the same distance, which cannot change the choice. The search reads the marks
    // through a plain pointer and the voxel's stamp through a local copy, so that its inner loop
    // keeps both in registers (a write through a mark could otherwise change the stamp member).
    class SearchMarks
    {
    public:
        // Throws std::bad_alloc when the marks cannot be had.
        explicit SearchMarks(std::size_t triangleCount) : _seen(triangleCount, 0) {}

        // Starts a new voxel and returns its stamp: a triangle t is measured for the voxel once
        // seen()[t] holds it.
        std::uint32_t nextVoxel()
        {
            if (++_stamp == 0)
            {
                std::fill(_seen.begin(), _seen.end(), 0);
                _stamp = 1;
            }
            return _stamp;
        }

        std::uint32_t* seen() { return _seen.data(); }

    private:
        std::vector<std::uint32_t> _seen; // == the stamp: measured for the current voxel
        std::uint32_t _stamp = 0;
    };

    // Measures, from p, the triangles of [begin, end) that the voxel's stamp does not mark yet,
    // marking them, and keeps the nearest in `best` and `triangle`: a smaller distance, or an
    // equal one with a lower index. A triangle whose bounding ball lies beyond `best` is only
    // marked: it cannot be nearer than what is already kept.
    inline void MeasureTriangles(const int* begin, const int* end, const Point<double, 3>& p, std::uint32_t stamp,
                                 std::uint32_t* seen, const CompactTriangle* triangles, double& best, int& triangle)
    {
        for (const int* t = begin; t != end; t++)
        {
            const int index = *t;
            std::uint32_t& mark = seen[static_cast<std::size_t>(index)];
            if (mark == stamp) continue;
            mark = stamp;
            const CompactTriangle& candidate = triangles[index];
            if (candidate.beyond(p, best)) continue;
            const double d2 = candidate.Distance2(p);
            if (d2 < best || (d2 == best && index < triangle))
            {
                best = d2;
                triangle = index;
            }
        }
    }

    // Calls visit(x', y', z') for the voxel of `offset` from (x, y, z) and for each of its mirror
    // images, each voxel once and only those inside a grid of n[0] x n[1] x n[2] voxels: +dz
    // before -dz, then y, then x likewise. The sides come as a local copy so that the loop keeps
    // them in registers.
    template <typename Visit>
    [[gnu::always_inline]] inline void ForEachMirrorImage(const NeighborOffset& offset, std::int64_t x, std::int64_t y,
                                                          std::int64_t z, const std::array<std::int64_t, 3>& n,
                                                          Visit&& visit)
    {
        const std::int64_t xs[2] = {x + offset.dx, x - offset.dx};
        const std::int64_t ys[2] = {y + offset.dy, y - offset.dy};
        const std::int64_t zs[2] = {z + offset.dz, z - offset.dz};
        for (int a = 0; a < (offset.dz ? 2 : 1); a++)
        {
            if (zs[a] < 0 || zs[a] >= n[2]) continue;
            for (int b = 0; b < (offset.dy ? 2 : 1); b++)
            {
                if (ys[b] < 0 || ys[b] >= n[1]) continue;
                for (int c = 0; c < (offset.dx ? 2 : 1); c++)
                {
                    if (xs[c] < 0 || xs[c] >= n[0]) continue;
                    visit(xs[c], ys[b], zs[a]);
                }
            }
        }
    }

    // The walk of voxel (x, y, z) over the entries [from, to) of a table (NeighborTable.h),
    // continuing from `best` and `triangle`: each entry's voxels (its mirror images inside the
    // grid, +dz before -dz, then y, then x likewise) are measured through MeasureTriangles.
    // Returns false, having measured nothing of it, at the first entry whose bound exceeds
    // `best`: no later entry can hold anything nearer. The caller's best and triangle are copied
    // in and out so that the loop keeps them in registers.
    inline bool WalkEntries(const NeighborOffset* from, const NeighborOffset* to, std::int64_t x, std::int64_t y,
                            std::int64_t z, const Point<double, 3>& p, const VoxelTriangles& sparse,
                            const CompactTriangle* triangles, std::uint32_t stamp, std::uint32_t* seen,
                            double& bestInOut, int& triangleInOut)
    {
        const std::array<std::int64_t, 3> n = {sparse.res[0], sparse.res[1], sparse.res[2]};
        double best = bestInOut;
        int triangle = triangleInOut;
        bool open = true;
        for (const NeighborOffset* offset = from; offset != to; offset++)
        {
            if (offset->lowerBound > best)
            {
                open = false;
                break;
            }
            ForEachMirrorImage(*offset, x, y, z, n,
                               [&](std::int64_t vx, std::int64_t vy, std::int64_t vz)
                               {
                                   const int *begin = nullptr, *end = nullptr;
                                   sparse.range(vx, vy, vz, begin, end);
                                   MeasureTriangles(begin, end, p, stamp, seen, triangles, best, triangle);
                               });
        }
        bestInOut = best;
        triangleInOut = triangle;
        return open;
    }

    // The nearest of the triangles filed in the box `table` around voxel (x, y, z) of `sparse`'s
    // grid, measured from the voxel's centre (CellCentre with the voxel sides `spacing`) through
    // `triangles`; NearestTriangle::None() when the box holds none. This is the walk over the
    // whole table, which SearchBand gives the same answer as.
    inline NearestTriangle NearestInBox(std::int64_t x, std::int64_t y, std::int64_t z, const VoxelTriangles& sparse,
                                        const std::array<double, 3>& spacing, const std::vector<NeighborOffset>& table,
                                        const CompactTriangle* triangles, SearchMarks& marks)
    {
        const Point<double, 3> p{{CellCentre(x, spacing[0]), CellCentre(y, spacing[1]), CellCentre(z, spacing[2])}};
        NearestTriangle out = NearestTriangle::None();
        double best = out.distance2;
        int triangle = out.triangle;
        WalkEntries(table.data(), table.data() + table.size(), x, y, z, p, sparse, triangles, marks.nextVoxel(),
                    marks.seen(), best, triangle);
        out.distance2 = best;
        out.triangle = triangle;
        return out;
    }

    // NearestInBox for every voxel of the band (Band.h), NearestTriangle::None() for the others:
    // `samples` has one entry per voxel of sparse's grid, x fastest. `triangleCount` records are
    // at `triangles`. Rows are shared among the worker threads; a progress meter "Computing
    // initial distances" counts them. A worker's marks that cannot be allocated are an error
    // report, thrown once every worker has stopped.
    void SearchBand(NearestTriangle* samples, const VoxelTriangles& sparse, const std::array<double, 3>& spacing,
                    const std::vector<std::uint64_t>& band, const std::vector<NeighborOffset>& table,
                    const CompactTriangle* triangles, std::size_t triangleCount, Report& report = Report::Silent());

    // The same search with the results stored as the distances that are written out: voxel i
    // gets float(sqrt(distance2)) * scale in `distances` (+infinity beyond the band) and, when
    // `named` is not null, its triangle there (-1 beyond the band). No record grid is made.
    void SearchBandRoots(float* distances, int* named, float scale, const VoxelTriangles& sparse,
                         const std::array<double, 3>& spacing, const std::vector<std::uint64_t>& band,
                         const std::vector<NeighborOffset>& table, const CompactTriangle* triangles,
                         std::size_t triangleCount, Report& report = Report::Silent());
} // namespace Quor
