#include "lib/distance/banded/NearestFill.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/distance/FeatureEDT.h"
#include "lib/distance/banded/TryTriangle.h"
#include "lib/grid/LargeArray.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/GridFrames.h"

namespace Quor
{
    namespace
    {
        const char* const Function = "Quor::FillFromNearestBandVoxels";

        std::vector<double> Centres(unsigned int count, double spacing)
        {
            std::vector<double> out(count);
            for (std::int64_t i = 0; i < count; i++) out[static_cast<std::size_t>(i)] = CellCentre(i, spacing);
            return out;
        }

        // Runs `row(y, z)` for every row of the grid on the workers, a step of `progress` each;
        // the first error is thrown once all have stopped.
        template <typename Row>
        void ForEachRow(std::int64_t n1, std::int64_t n2, ProgressMeter& progress, Row&& row)
        {
            ParallelErrors errors;
#pragma omp parallel for schedule(dynamic, 16)
            for (std::int64_t r = 0; r < n1 * n2; r++)
            {
                if (errors.failed()) continue;
                errors.guard(
                    [&]
                    {
                        row(r % n1, r / n1);
                        progress.advance();
                    });
            }
            errors.rethrow();
        }

        // The sweeps of one plane of rows: `rows` rows of n0 voxels, row i at first + i * stride
        // with its centre coordinate `along[i]` on axis `axis` (1 or 2); the other coordinate
        // fixed in q. Forward then backward over the rows, each row's transfer from the row
        // before followed by a sweep of the row forward and backward along x.
        void SweepPlane(NearestTriangle* first, std::int64_t stride, std::int64_t rows, std::int64_t n0, int axis,
                        const double* along, const double* cx, Point<double, 3> q, int* tried,
                        const CompactTriangle* triangles)
        {
            const auto transfer = [&](std::int64_t to, std::int64_t from)
            {
                q[axis] = along[to];
                NearestTriangle* row = first + to * stride;
                const NearestTriangle* source = first + from * stride;
                int* rowTried = tried + to * n0;
                for (std::int64_t x = 0; x < n0; x++)
                {
                    q[0] = cx[x];
                    TryOnce(source[x], row[x], rowTried[x], q, triangles);
                }
                for (std::int64_t x = 1; x < n0; x++)
                {
                    q[0] = cx[x];
                    TryOnce(row[x - 1], row[x], rowTried[x], q, triangles);
                }
                for (std::int64_t x = n0 - 2; x >= 0; x--)
                {
                    q[0] = cx[x];
                    TryOnce(row[x + 1], row[x], rowTried[x], q, triangles);
                }
            };
            for (std::int64_t i = 1; i < rows; i++) transfer(i, i - 1);
            for (std::int64_t i = rows - 2; i >= 0; i--) transfer(i, i + 1);
        }

        // SweepPlane over every slice of fixed z (axis 1: the rows along y) or every plane of
        // fixed y (axis 2: the rows along z). The planes do not share a voxel; each runs on one
        // worker.
        void SweepPlanes(NearestTriangle* volume, std::int64_t n0, std::int64_t n1, std::int64_t n2, int axis,
                         const std::vector<double>& cx, const std::vector<double>& cy, const std::vector<double>& cz,
                         const CompactTriangle* triangles, ProgressMeter& progress)
        {
            const std::int64_t plane = n0 * n1;
            const std::int64_t planes = axis == 1 ? n2 : n1, rows = axis == 1 ? n1 : n2;
            ParallelErrors errors;
#pragma omp parallel
            {
                std::vector<int> memo;
                errors.guard(
                    [&]
                    {
                        try
                        {
                            memo.resize(static_cast<std::size_t>(n0 * rows));
                        }
                        catch (const std::bad_alloc&)
                        {
                            QUOR_ERROR(Function, "Cannot allocate a memo of ", n0 * rows, " voxels");
                        }
                    });
#pragma omp for schedule(dynamic, 1)
                for (std::int64_t k = 0; k < planes; k++)
                {
                    if (errors.failed()) continue;
                    errors.guard(
                        [&]
                        {
                            std::fill(memo.begin(), memo.end(), -1);
                            Point<double, 3> q{{0, 0, 0}};
                            q[axis == 1 ? 2 : 1] = (axis == 1 ? cz : cy)[static_cast<std::size_t>(k)];
                            NearestTriangle* first = volume + (axis == 1 ? k * plane : k * n0);
                            SweepPlane(first, axis == 1 ? n0 : plane, rows, n0, axis, (axis == 1 ? cy : cz).data(),
                                       cx.data(), q, memo.data(), triangles);
                            progress.advance(static_cast<std::uint64_t>(rows));
                        });
                }
            }
            errors.rethrow();
        }
    } // namespace

    void FillFromNearestBandVoxels(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                                   const std::array<double, 3>& spacing, const CompactTriangle* triangles,
                                   double seedLimit2, Report& report)
    {
        const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2];
        const std::int64_t plane = n0 * n1, count = plane * n2;
        if (count == 0) return;
        const std::vector<double> cx = Centres(res[0], spacing[0]), cy = Centres(res[1], spacing[1]),
                                  cz = Centres(res[2], spacing[2]);

        const auto progress = report.progress("Propagating distances",
                                              static_cast<std::uint64_t>(n1 * n2 + PlaneRounds * (n1 * n2 + n2 * n1)));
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
                    flags[i] = volume[i].triangle >= 0 && d2 <= seedLimit2 ? 1 : 0;
                }
                if (spacing[0] == spacing[1] && spacing[1] == spacing[2])
                    (void)SquaredFeatureEDT(seeds, nearest.data());
                else
                    (void)SpacedFeatureEDT(seeds, spacing, nearest.data());
            }
            const std::uint32_t* const from = nearest.data();
            if (from[0] == NoNearestSeed) return; // no seed: nothing to bring

            // Every voxel tries its nearest seed's triangle.
            ForEachRow(n1, n2, *progress,
                       [&](std::int64_t y, std::int64_t z)
                       {
                           NearestTriangle* row = volume + (z * n1 + y) * n0;
                           const std::uint32_t* seed = from + (z * n1 + y) * n0;
                           Point<double, 3> q{{0, cy[static_cast<std::size_t>(y)], cz[static_cast<std::size_t>(z)]}};
                           for (std::int64_t x = 0; x < n0; x++)
                           {
                               const int t = volume[seed[x]].triangle;
                               if (row[x].triangle == t) continue;
                               q[0] = cx[static_cast<std::size_t>(x)];
                               const double d2 = triangles[t].Distance2(q);
                               if (row[x].triangle < 0 || d2 < row[x].distance2) row[x] = {d2, t};
                           }
                       });
        }

        for (int round = 0; round < PlaneRounds; round++)
        {
            SweepPlanes(volume, n0, n1, n2, 1, cx, cy, cz, triangles, *progress);
            SweepPlanes(volume, n0, n1, n2, 2, cx, cy, cz, triangles, *progress);
        }
    }
} // namespace Quor
