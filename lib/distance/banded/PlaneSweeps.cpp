#include "lib/distance/banded/PlaneSweeps.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/distance/banded/TryTriangle.h"
#include "lib/grid/LargeArray.h"
#include "lib/mesh/GridFrames.h"

namespace Quor
{
    namespace
    {
        // Which voxels a sweep of planes offers the triangles of. A phase (one orientation of one
        // round, numbered from 1) makes the same offers as the phase two before it: the same
        // voxels to the same neighbours. A voxel whose triangle has not changed since before that
        // phase began held it all through that phase, so each neighbour was offered it then and
        // either took it or held one at least as near; distances only fall, so offering it again
        // would be refused, and is skipped. `changed` holds, per voxel, the last phase in which
        // its triangle changed (0: before the sweeps), and `rowChanged` the last for any voxel of
        // each row along x, so that a row with nothing to offer is not read at all. The result is
        // the same as with every offer made.
        struct Offers
        {
            std::uint8_t* changed;    // at the plane's first voxel, laid out as its records
            std::uint8_t* rowChanged; // at the plane's first row, its rows `rowStride` apart
            std::int64_t rowStride;
            std::uint8_t phase, since;

            bool from(std::int64_t i) const { return changed[i] >= since; }
            bool fromRow(std::int64_t row) const { return rowChanged[row * rowStride] >= since; }
            void taken(std::int64_t i, std::int64_t row) const
            {
                changed[i] = phase;
                rowChanged[row * rowStride] = phase;
            }
        };

        // One plane: `rows` rows of n0 voxels, row i at first + i * stride with the centre
        // coordinate along[i] on axis `axis` (1 or 2), the third coordinate fixed in q. `tried`
        // is a memo of one entry per voxel of the plane.
        void SweepPlane(NearestTriangle* first, std::int64_t stride, std::int64_t rows, std::int64_t n0, int axis,
                        const double* along, const double* cx, Point<double, 3> q, int* tried,
                        const CompactTriangle* triangles, const Offers& offers)
        {
            const auto transfer = [&](std::int64_t to, std::int64_t from)
            {
                q[axis] = along[to];
                NearestTriangle* row = first + to * stride;
                const NearestTriangle* source = first + from * stride;
                const std::int64_t rowAt = to * stride, sourceAt = from * stride;
                int* rowTried = tried + to * n0;
                if (offers.fromRow(from))
                    for (std::int64_t x = 0; x < n0; x++)
                    {
                        q[0] = cx[x];
                        if (offers.from(sourceAt + x) && TryOnce(source[x], row[x], rowTried[x], q, triangles))
                            offers.taken(rowAt + x, to);
                    }
                if (!offers.fromRow(to)) return;
                for (std::int64_t x = 1; x < n0; x++)
                {
                    q[0] = cx[x];
                    if (offers.from(rowAt + x - 1) && TryOnce(row[x - 1], row[x], rowTried[x], q, triangles))
                        offers.taken(rowAt + x, to);
                }
                for (std::int64_t x = n0 - 2; x >= 0; x--)
                {
                    q[0] = cx[x];
                    if (offers.from(rowAt + x + 1) && TryOnce(row[x + 1], row[x], rowTried[x], q, triangles))
                        offers.taken(rowAt + x, to);
                }
            };
            for (std::int64_t i = 1; i < rows; i++) transfer(i, i - 1);
            for (std::int64_t i = rows - 2; i >= 0; i--) transfer(i, i + 1);
        }

        // Every slice of fixed z (axis 1: its rows along y) or every plane of fixed y (axis 2: its
        // rows along z), each on one worker.
        void SweepPlanes(NearestTriangle* volume, std::int64_t n0, std::int64_t n1, std::int64_t n2, int axis,
                         const std::vector<double>& cx, const std::vector<double>& cy, const std::vector<double>& cz,
                         const CompactTriangle* triangles, std::uint8_t* changed, std::uint8_t* rowChanged, int phase,
                         ProgressMeter& progress)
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
                            const std::int64_t at = axis == 1 ? k * plane : k * n0;
                            const Offers offers{changed + at, rowChanged + (axis == 1 ? k * n1 : k), axis == 1 ? 1 : n1,
                                                static_cast<std::uint8_t>(phase),
                                                static_cast<std::uint8_t>(std::max(phase - 2, 0))};
                            SweepPlane(volume + at, axis == 1 ? n0 : plane, rows, n0, axis,
                                       (axis == 1 ? cy : cz).data(), cx.data(), q, memo.data(), triangles, offers);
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
        const std::vector<double> cx = CellCentres(res[0], spacing[0]), cy = CellCentres(res[1], spacing[1]),
                                  cz = CellCentres(res[2], spacing[2]);
        const std::int64_t count = n0 * n1 * n2;
        LargeArray<std::uint8_t> changed(static_cast<std::size_t>(count), "Quor::FillByPlaneSweeps",
                                         "phases of the last changes");
        static_assert(2 * PlaneSweepRounds < 256, "the phases are numbered in bytes");
        std::uint8_t* const last = changed.data();
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; i++) last[i] = 0;
        std::vector<std::uint8_t> lastOfRows;
        try
        {
            lastOfRows.assign(static_cast<std::size_t>(n1 * n2), 0);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR("Quor::FillByPlaneSweeps", "Cannot allocate the phases of the last changes of ", n1 * n2,
                       " rows");
        }
        const auto progress =
            report.progress("Propagating distances", static_cast<std::uint64_t>(PlaneSweepRounds * 2 * n1 * n2));
        for (int round = 0; round < PlaneSweepRounds; round++)
        {
            SweepPlanes(volume, n0, n1, n2, 1, cx, cy, cz, triangles, last, lastOfRows.data(), 2 * round + 1,
                        *progress);
            SweepPlanes(volume, n0, n1, n2, 2, cx, cy, cz, triangles, last, lastOfRows.data(), 2 * round + 2,
                        *progress);
        }
    }
} // namespace Quor
