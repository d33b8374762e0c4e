#include "lib/distance/banded/PlaneSweeps.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/distance/banded/TryTriangle.h"
#include "lib/mesh/GridFrames.h"

namespace Quor
{
    namespace
    {
        std::vector<double> Centres(unsigned int count, double spacing)
        {
            std::vector<double> out(count);
            for (std::int64_t i = 0; i < count; i++) out[static_cast<std::size_t>(i)] = CellCentre(i, spacing);
            return out;
        }

        // One plane: `rows` rows of n0 voxels, row i at first + i * stride with the centre
        // coordinate along[i] on axis `axis` (1 or 2), the third coordinate fixed in q. `tried`
        // is a memo of one entry per voxel of the plane.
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

        // Every slice of fixed z (axis 1: its rows along y) or every plane of fixed y (axis 2: its
        // rows along z), each on one worker.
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
                            QUOR_ERROR("Quor::FillByPlaneSweeps", "Cannot allocate a sweep memo of ", n0 * rows,
                                       " voxels");
                        }
                    });
#pragma omp for schedule(dynamic, 1)
                for (std::int64_t k = 0; k < planes; k++)
                {
                    if (errors.failed()) continue;
                    errors.guard(
                        [&]
                        {
                            // The memo only saves tries that would be refused; a fresh one per
                            // plane keeps it the worker's own.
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

    void FillByPlaneSweeps(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                           const std::array<double, 3>& spacing, const CompactTriangle* triangles, Report& report)
    {
        const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2];
        if (n0 * n1 * n2 == 0) return;
        const std::vector<double> cx = Centres(res[0], spacing[0]), cy = Centres(res[1], spacing[1]),
                                  cz = Centres(res[2], spacing[2]);
        const auto progress =
            report.progress("Propagating distances", static_cast<std::uint64_t>(PlaneSweepRounds * 2 * n1 * n2));
        for (int round = 0; round < PlaneSweepRounds; round++)
        {
            SweepPlanes(volume, n0, n1, n2, 1, cx, cy, cz, triangles, *progress);
            SweepPlanes(volume, n0, n1, n2, 2, cx, cy, cz, triangles, *progress);
        }
    }
} // namespace Quor
