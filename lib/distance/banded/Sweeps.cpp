#include "lib/distance/banded/Sweeps.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <omp.h>

#include "lib/core/ParallelErrors.h"
#include "lib/distance/banded/TryTriangle.h"
#include "lib/grid/LargeArray.h"
#include "lib/mesh/GridFrames.h"

namespace Quor
{
    namespace
    {
        // What every step of the sweeps reads: the triangle records and the centre coordinate of
        // every voxel index along x and y, computed once (a division per step costs more than the
        // step's own work when the triangle does not change).
        struct SweepTables
        {
            const CompactTriangle* triangles;
            std::vector<double> centresX, centresY;

            SweepTables(const CompactTriangle* triangles, const std::array<unsigned int, 3>& res,
                        const std::array<double, 3>& spacing)
                : triangles(triangles), centresX(res[0]), centresY(res[1])
            {
                for (std::int64_t x = 0; x < res[0]; x++)
                    centresX[static_cast<std::size_t>(x)] = CellCentre(x, spacing[0]);
                for (std::int64_t y = 0; y < res[1]; y++)
                    centresY[static_cast<std::size_t>(y)] = CellCentre(y, spacing[1]);
            }
        };

        void SweepRowOnce(NearestTriangle* row, int* tried, const std::array<unsigned int, 3>& res,
                          const SweepTables& tables, Point<double, 3> q)
        {
            const std::int64_t n0 = res[0];
            const double* centres = tables.centresX.data();
            for (std::int64_t x = 1; x < n0; x++)
            {
                q[0] = centres[x];
                TryOnce(row[x - 1], row[x], tried[x], q, tables.triangles);
            }
            for (std::int64_t x = n0 - 2; x >= 0; x--)
            {
                q[0] = centres[x];
                TryOnce(row[x + 1], row[x], tried[x], q, tables.triangles);
            }
        }

        void SweepSliceOnce(NearestTriangle* slice, int* tried, const std::array<unsigned int, 3>& res,
                            const SweepTables& tables, Point<double, 3> q)
        {
            const std::int64_t n0 = res[0], n1 = res[1];
            const double* centres = tables.centresX.data();
            const auto transfer = [&](std::int64_t y, std::int64_t from)
            {
                q[1] = tables.centresY[static_cast<std::size_t>(y)];
                NearestTriangle* row = slice + y * n0;
                int* rowTried = tried + y * n0;
                const NearestTriangle* source = slice + from * n0;
                for (std::int64_t x = 0; x < n0; x++)
                {
                    q[0] = centres[x];
                    TryOnce(source[x], row[x], rowTried[x], q, tables.triangles);
                }
                SweepRowOnce(row, rowTried, res, tables, q);
            };
            for (std::int64_t y = 1; y < n1; y++) transfer(y, y - 1);
            for (std::int64_t y = n1 - 2; y >= 0; y--) transfer(y, y + 1);
        }
    } // namespace

    void SweepVolume(NearestTriangle* volume, const std::array<unsigned int, 3>& res, const CompactTriangle* triangles,
                     Report& report)
    {
        SweepVolume(volume, res, {1.0 / res[0], 1.0 / res[1], 1.0 / res[2]}, triangles, report);
    }

    void SweepVolume(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                     const std::array<double, 3>& spacing, const CompactTriangle* triangles, Report& report)
    {
        const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2];
        const std::int64_t plane = n0 * n1;
        // The memo, filled by the workers so that its first touch is shared too.
        const LargeArray<int> memo(static_cast<std::size_t>(plane * n2), "Quor::SweepVolume", "sweep memo");
        int* tried = memo.data();
        const std::int64_t voxels = plane * n2;
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < voxels; i++) tried[i] = -1;
        const SweepTables tables(triangles, res, spacing);
        const double* centresX = tables.centresX.data();

        // Rows [begin, end) of the transfer from slice `from` into slice z. Every voxel is written
        // by one worker only, and the source slice is only read.
        const auto transferRows = [&](std::int64_t z, std::int64_t from, std::int64_t begin, std::int64_t end)
        {
            NearestTriangle* slice = volume + z * plane;
            int* sliceTried = tried + z * plane;
            const NearestTriangle* source = volume + from * plane;
            Point<double, 3> p{{0, 0, CellCentre(z, spacing[2])}};
            for (std::int64_t y = begin; y < end; y++)
            {
                p[1] = tables.centresY[static_cast<std::size_t>(y)];
                for (std::int64_t i = y * n0; i < (y + 1) * n0; i++)
                {
                    p[0] = centresX[i - y * n0];
                    TryOnce(source[i], slice[i], sliceTried[i], p, triangles);
                }
            }
        };

        // Each transfer is a short parallel step between long stretches of work on the calling
        // thread alone (the slice sweeps). One team serves the whole sweep, and its members sleep
        // in an atomic wait between steps: OpenMP's barriers let idle workers spin for
        // milliseconds, which on a busy machine takes the processor time the calling thread
        // needs. A step's rows are split into equal ranges by member, a static schedule.
        //
        // Whatever fails, every member leaves: the driving member 0 stops starting steps once an
        // error is caught and always sends the stop, and the others count a step as done whether
        // or not their share of it failed, so nobody waits for a step that no one will finish.
        std::atomic<std::uint32_t> step{0}; // bumped to start a step (or to stop)
        std::atomic<int> pending{0};        // members still working on the current step
        std::atomic<bool> stop{false};
        std::int64_t stepZ = 0, stepFrom = 0;
        const auto progress =
            report.progress("Propagating distances", 2 * static_cast<std::uint64_t>(std::max<std::int64_t>(n2 - 1, 0)));
        ParallelErrors errors;
#pragma omp parallel
        {
            const std::int64_t member = omp_get_thread_num(), team = omp_get_num_threads();
            const std::int64_t begin = n1 * member / team, end = n1 * (member + 1) / team;
            if (member == 0)
            {
                errors.guard(
                    [&]
                    {
                        Point<double, 3> q{{0, 0, 0}};
                        const auto sweep = [&](std::int64_t z, std::int64_t from)
                        {
                            stepZ = z;
                            stepFrom = from;
                            pending.store(static_cast<int>(team - 1), std::memory_order_relaxed);
                            step.fetch_add(1, std::memory_order_release);
                            step.notify_all();
                            transferRows(z, from, begin, end);
                            for (int left = pending.load(std::memory_order_acquire); left != 0;
                                 left = pending.load(std::memory_order_acquire))
                                pending.wait(left, std::memory_order_acquire);
                            if (errors.failed()) return false;
                            q[2] = CellCentre(z, spacing[2]);
                            SweepSliceOnce(volume + z * plane, tried + z * plane, res, tables, q);
                            progress->advance();
                            return true;
                        };
                        for (std::int64_t z = 1; z < n2; z++)
                            if (!sweep(z, z - 1)) return;
                        for (std::int64_t z = n2 - 2; z >= 0; z--)
                            if (!sweep(z, z + 1)) return;
                    });
                stop.store(true, std::memory_order_relaxed);
                step.fetch_add(1, std::memory_order_release);
                step.notify_all();
            }
            else
            {
                // The caller starts the next step only when every member has finished this one,
                // so a member sees every step.
                for (std::uint32_t seen = 0;;)
                {
                    step.wait(seen, std::memory_order_acquire);
                    seen = step.load(std::memory_order_acquire);
                    if (stop.load(std::memory_order_relaxed)) break;
                    errors.guard([&] { transferRows(stepZ, stepFrom, begin, end); });
                    if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) pending.notify_one();
                }
            }
        }
        errors.rethrow();
    }
} // namespace Quor
