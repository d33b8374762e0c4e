/*
 * Updates `volume` in place in three stages, each starting from what the one before left: the
 * nearest seed's triangle, the plane sweeps, the walk over the mesh. The first stage marks the
 * seeds in a mask, turns the mask into the index of a nearest seed for every voxel, and measures
 * that seed's triangle from the voxel's own centre. Mask and index live in inner scopes, so
 * neither is held while the sweeps and the walk run.
 */
#include "lib/distance/banded/NearestFill.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/distance/FeatureEDT.h"
#include "lib/distance/banded/MeshWalk.h"
#include "lib/distance/banded/PlaneSweeps.h"
#include "lib/grid/LargeArray.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/GridFrames.h"

namespace Quor
{
    namespace
    {
        const char* const Function = "Quor::FillFromNearestBandVoxels";

        // Runs `row(y, z)` for every row of the grid on the workers; the first error is thrown
        // once all have stopped.
        template <typename Row>
        void ForEachRow(std::int64_t n1, std::int64_t n2, Row&& row)
        {
            ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 16)
            for (std::int64_t r = 0; r < n1 * n2; r++)
            {
                // An OpenMP loop cannot be left early and no exception may escape it, so after a
                // failure the remaining rows are passed over one by one.
                if (errors.failed()) continue;
                // r is z * n1 + y: with n1 = 4, r = 9 is the row y = 1, z = 2.
                errors.guard([&] { row(r % n1, r / n1); });
            }
            errors.rethrow();
        }

    } // namespace

    void FillFromNearestBandVoxels(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                                   const std::array<double, 3>& spacing, const CompactTriangle* triangles,
                                   const MeshAdjacency& adjacency, double seedLimit2, Report& report)
    {
        const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2];
        const std::int64_t plane = n0 * n1, count = plane * n2;
        // An empty grid has no first voxel, which the test of from[0] below reads.
        if (count == 0) return;
        const std::vector<double> cx = CellCentres(res[0], spacing[0]), cy = CellCentres(res[1], spacing[1]),
                                  cz = CellCentres(res[2], spacing[2]);

        {
            // A nearest seed of every voxel. Equal sides order the centres as voxel units do.
            LargeArray<std::uint32_t> nearest(static_cast<std::size_t>(count), Function, "nearest band voxels");
            {
                RegularGrid<unsigned char, 3> seeds;
                try
                {
                    seeds.resize(res);
                }
                catch (const std::bad_alloc&)
                {
                    QUOR_ERROR(Function, "Cannot allocate the seed mask of a grid of ", res[0], " x ", res[1], " x ",
                               res[2], " voxels");
                }
                unsigned char* flags = seeds.samples();
#pragma omp parallel for schedule(static)
                for (std::int64_t i = 0; i < count; i++)
                {
                    const double d2 = volume[i].distance2; // a copy: the field is packed
                    // Asking for a triangle as well as the distance ensures that the index read
                    // through a seed below is at least 0.
                    flags[i] = volume[i].triangle >= 0 && d2 <= seedLimit2 ? 1 : 0;
                }
                if (spacing[0] == spacing[1] && spacing[1] == spacing[2])
                    (void)SquaredFeatureEDT(seeds, nearest.data());
                else
                    (void)SpacedFeatureEDT(seeds, spacing, nearest.data());
            }
            // Every voxel tries its nearest seed's triangle (when there is a seed at all).
            const std::uint32_t* const from = nearest.data();
            // If the grid has any seed, every voxel has a nearest one, so the first voxel answers
            // for all.
            if (from[0] != NoNearestSeed)
                ForEachRow(
                    n1, n2,
                    [&](std::int64_t y, std::int64_t z)
                    {
                        NearestTriangle* row = volume + (z * n1 + y) * n0;
                        const std::uint32_t* seed = from + (z * n1 + y) * n0;
                        Point<double, 3> q{{0, cy[static_cast<std::size_t>(y)], cz[static_cast<std::size_t>(z)]}};
                        for (std::int64_t x = 0; x < n0; x++)
                        {
                            // Other workers may be writing their rows meanwhile, but no seed's
                            // record changes: a seed is its own nearest seed, at distance 0, so
                            // the next test passes over it.
                            const int t = volume[seed[x]].triangle;
                            if (row[x].triangle == t) continue;
                            q[0] = cx[static_cast<std::size_t>(x)];
                            const double d2 = triangles[t].Distance2(q);
                            // A tie keeps the triangle already held.
                            if (row[x].triangle < 0 || d2 < row[x].distance2) row[x] = {d2, t};
                        }
                    });
        }

        FillByPlaneSweeps(volume, res, spacing, triangles, report);
        WalkOverMesh(volume, res, spacing, triangles, adjacency, seedLimit2, report);
    }
} // namespace Quor
