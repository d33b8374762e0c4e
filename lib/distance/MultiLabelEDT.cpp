#include "lib/distance/MultiLabelEDT.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/core/Timer.h"
#include "lib/distance/EDTLines.h"
#include "lib/distance/MultiLabelRows.h"
#include "lib/distance/MultiLabelUnitEDT.h"
#include "lib/distance/SquaredEDT.h"

// The feature transform of SpacedEDT.cpp, with runs. The result's array holds, in turn: after
// the x pass the x of the voxel's seed in its row, after the y pass the seed within the slice
// packed as x | y << 16, after the z pass the float bits of the distance. Coordinates are stored
// shifted by one, so that the border layer's -1 is 0 and n is n + 1 (at most 2^15 + 1, so a half
// never reaches 0xFFFF and NoSeed stays free).
//
// Along a line, the samples of one run of equal label L are measured among themselves and
// against the run's two neighbours, voxels of other labels and so seeds at height 0 that stand
// at positions a - 1 and b + 1 of the run [a, b] (or at -1 and n for the border layer). The
// envelope of a run begins at the run's start and keeps the runs before it underneath on the
// same stack, so the sweep back from the right reads every run's envelope in turn; a run's
// parabolas that would only begin past its end are dropped when the run closes. A label-0 sample
// is its own seed (height 0 at its own position), which no other candidate undercuts.

namespace Quor
{
    namespace
    {
        using EDTLines::BlockLines;
        using EDTLines::ColumnBlocks;
        using EDTLines::LineStarts;
        using EDTLines::MakeEnvelopeTable;
        using EDTLines::PrefetchSteps;
        using EDTLines::RunBlocks;

        using MultiLabelRows::NoSeed;
        using MultiLabelRows::RowSeeds;

        // A parabola of a run's envelope: f at its root r (-1 .. n, kept as r + 1), the seed of the
        // axes done before (the shifted x in the y pass, the packed x | y << 16 in the z pass; the
        // root is the seed's coordinate along the line), and the first position at which it is
        // the lowest. Sides of at most 2^15 fit the halves.
        struct Entry
        {
            double f;
            std::uint32_t seed;
            std::uint16_t shiftedRoot, start;

            std::int32_t root() const { return static_cast<std::int32_t>(shiftedRoot) - 1; }
        };

        using Envelopes = EDTLines::Envelopes<Entry>;

        // halves[d] = 1 / (2 w d) for the offsets d = 1 .. n + 1 between two roots of a line of
        // length n with its two border positions.
        std::vector<double> MakeHalfReciprocals(std::uint32_t n, double w)
        {
            std::vector<double> halves(n + 2);
            for (std::uint32_t d = 1; d < n + 2; d++) halves[d] = 0.5 / (w * d);
            return halves;
        }

        // The y pass of a block of columns of one slice, the first at column x0.
        struct ColumnPass
        {
            std::int32_t x0;
            double sx;

            double height(std::uint32_t l, std::uint32_t xs) const
            {
                const double ax = (x0 + 1 + static_cast<std::int32_t>(l) - static_cast<std::int32_t>(xs)) * sx;
                return ax * ax;
            }
            std::uint32_t own(std::uint32_t l) const
            {
                return static_cast<std::uint32_t>(x0 + 1 + static_cast<std::int32_t>(l));
            }
            static void emit(std::uint32_t* row, std::uint32_t l, std::int64_t, const Entry& p)
            {
                row[l] = p.seed | static_cast<std::uint32_t>(p.shiftedRoot) << 16;
            }
            static void miss(std::uint32_t* row, std::uint32_t l, std::int64_t) { row[l] = NoSeed; }
        };

        // The z pass of a block of lines whose starts in slice 0 lie at (x[l], y[l]), and sample
        // `first` of the volume: the seed keeps the shifted z in its high half.
        struct DepthPass
        {
            std::int32_t x[BlockLines], y[BlockLines];
            double sx, sy, sz;
            std::array<std::int32_t*, 3> nearest;
            std::int64_t first, stride;

            double height(std::uint32_t l, std::uint32_t packed) const
            {
                const double ax = (x[l] + 1 - static_cast<std::int32_t>(packed & 0xFFFF)) * sx;
                const double ay = (y[l] + 1 - static_cast<std::int32_t>(packed >> 16)) * sy;
                return ax * ax + ay * ay;
            }
            std::uint32_t own(std::uint32_t l) const
            {
                return static_cast<std::uint32_t>(x[l] + 1) | static_cast<std::uint32_t>(y[l] + 1) << 16;
            }
            void emit(std::uint32_t* row, std::uint32_t l, std::int64_t j, const Entry& p) const
            {
                const std::int32_t xs = static_cast<std::int32_t>(p.seed & 0xFFFF) - 1;
                const std::int32_t ys = static_cast<std::int32_t>((p.seed >> 16) & 0xFFFF) - 1;
                const std::int32_t zs = p.root();
                const double ax = (x[l] - xs) * sx, ay = (y[l] - ys) * sy;
                const double az = (static_cast<std::int32_t>(j) - zs) * sz;
                row[l] = std::bit_cast<std::uint32_t>(static_cast<float>(std::sqrt(ax * ax + ay * ay + az * az)));
                const std::int64_t v = first + j * stride + l;
                if (nearest[0]) nearest[0][v] = xs;
                if (nearest[1]) nearest[1][v] = ys;
                if (nearest[2]) nearest[2][v] = zs;
            }
            void miss(std::uint32_t* row, std::uint32_t l, std::int64_t j) const
            {
                row[l] = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
                const std::int64_t v = first + j * stride + l;
                for (std::int32_t* axis : nearest)
                    if (axis) axis[v] = -1;
            }
        };

        // Replaces each of `count` lines of length n by what `pass` makes of the winner of its
        // run's lower envelope of f(k) + w (j - k)^2, in place. Line l starts at block[l] and its
        // labels at labels[l]; sample j is at j * stride + l of both.
        template <typename Label, typename Pass>
        void EnvelopeBlock(std::uint32_t* block, const Label* labels, std::int64_t stride, std::uint32_t n,
                           std::uint32_t count, double w, const double* halves, bool border, Envelopes& e,
                           const Pass& pass)
        {
            std::int64_t top[BlockLines], bottom[BlockLines];
            std::uint32_t runStart[BlockLines];
            Label label[BlockLines];
            Entry* const table = e.parabolas.get();
            const double last = static_cast<double>(n) - 1;

            // Enters the parabola of root r (f, seed) into line l's envelope of its current run.
            const auto enter = [&](std::uint32_t l, double f, std::uint32_t seed, std::int32_t r)
            {
                Entry* const line = table + l;
                std::int64_t q = top[l];
                while (q >= bottom[l])
                {
                    const Entry& p = line[q * BlockLines];
                    const double s = p.start;
                    const double old = s - p.root(), now = s - r;
                    if (p.f + w * (old * old) > f + w * (now * now))
                        q--;
                    else
                        break;
                }
                if (q < bottom[l])
                {
                    q = bottom[l];
                    line[q * BlockLines] =
                        Entry{f, seed, static_cast<std::uint16_t>(r + 1), static_cast<std::uint16_t>(runStart[l])};
                }
                else
                {
                    // As in SpacedEDT.cpp: lowest from the first position after the crossing on.
                    const Entry& p = line[q * BlockLines];
                    const std::int32_t pr = p.root();
                    const double crossing = (f - p.f) * halves[r - pr] + 0.5 * (pr + r);
                    if (crossing < last)
                    {
                        const std::int64_t after = crossing < 0 ? 0 : static_cast<std::int64_t>(crossing) + 1;
                        const std::int64_t begin = std::max<std::int64_t>(after, std::int64_t(p.start) + 1);
                        if (begin < n)
                        {
                            q++;
                            line[q * BlockLines] =
                                Entry{f, seed, static_cast<std::uint16_t>(r + 1), static_cast<std::uint16_t>(begin)};
                        }
                    }
                }
                top[l] = q;
            };
            // Ends line l's current run before position `end`: its right neighbour enters, and
            // the parabolas that begin past the run leave.
            const auto close = [&](std::uint32_t l, std::uint32_t end)
            {
                if (label[l] != 0 && (end < n || border)) enter(l, 0.0, pass.own(l), static_cast<std::int32_t>(end));
                while (top[l] >= bottom[l] && table[top[l] * BlockLines + l].start >= end) top[l]--;
            };

            for (std::uint32_t l = 0; l < count; l++) top[l] = -1;
            for (std::uint32_t u = 0; u < n; u++)
            {
                if (u + PrefetchSteps < n)
                {
                    __builtin_prefetch(block + (u + PrefetchSteps) * stride, 1);
                    __builtin_prefetch(labels + (u + PrefetchSteps) * stride, 0);
                }
                const std::uint32_t* row = block + u * stride;
                const Label* rowLabels = labels + u * stride;
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const Label here = rowLabels[l];
                    if (u == 0 || here != label[l])
                    {
                        if (u > 0) close(l, u);
                        label[l] = here;
                        runStart[l] = u;
                        bottom[l] = top[l] + 1;
                        const std::int32_t before = static_cast<std::int32_t>(u) - 1;
                        if (here != 0 && (u > 0 || border)) enter(l, 0.0, pass.own(l), before);
                    }
                    const std::uint32_t v = row[l];
                    if (v != NoSeed) enter(l, pass.height(l, v), v, static_cast<std::int32_t>(u));
                }
            }
            for (std::uint32_t l = 0; l < count; l++) close(l, n);

            // Read the envelopes back from the right, run after run.
            for (std::int64_t j = static_cast<std::int64_t>(n) - 1; j >= 0; j--)
            {
                if (j >= static_cast<std::int64_t>(PrefetchSteps))
                    __builtin_prefetch(block + (j - PrefetchSteps) * stride, 1);
                std::uint32_t* row = block + j * stride;
                const std::uint32_t uj = static_cast<std::uint32_t>(j);
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::int64_t q = top[l];
                    if (q < 0)
                    {
                        pass.miss(row, l, j);
                        continue;
                    }
                    const Entry& p = table[q * BlockLines + l];
                    pass.emit(row, l, j, p);
                    top[l] = q - (uj == p.start);
                }
            }
        }

        void CheckSpacing(const std::array<double, 3>& s, const std::array<unsigned int, 3>& res)
        {
            for (double side : s)
                if (!(side > 0) || !std::isfinite(side))
                    QUOR_ERROR("Quor::MultiLabelEDT", "Voxel spacing must be positive and finite: ", s[0], " ", s[1],
                               " ", s[2]);
            double diagonal2 = 0;
            bool normal = true;
            for (int a = 0; a < 3; a++)
            {
                const double side = (res[a] + 2.0) * s[a];
                diagonal2 += side * side;
                normal = normal && s[a] * s[a] >= DBL_MIN;
            }
            if (!normal || !std::isfinite(diagonal2))
                QUOR_ERROR("Quor::MultiLabelEDT", "Voxel spacing out of range for squared distances in double: ", s[0],
                           " ", s[1], " ", s[2]);
        }

        void CheckArguments(const std::array<unsigned int, 3>& res, const MultiLabelOptions& options)
        {
            if (res[0] > MaxEDTSide || res[1] > MaxEDTSide || res[2] > MaxEDTSide)
                QUOR_ERROR("Quor::MultiLabelEDT", "Grid side exceeds ", MaxEDTSide, ": ", res[0], " x ", res[1], " x ",
                           res[2]);
            CheckSpacing(options.spacing, res);
        }

        // The whole transform on the caller's labels, read where they are whatever their width.
        template <typename Label>
        RegularGrid<unsigned int, 3> Transform(const Label* ids, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest, Report& report)
        {
            const std::uint32_t n0 = res[0], n1 = res[1], n2 = res[2];
            CheckArguments(res, options);
            const double sx = options.spacing[0], sy = options.spacing[1], sz = options.spacing[2];
            const std::array<bool, 3> border = options.border;
            // Side 1 everywhere: the same envelopes in integers.
            if (options.spacing == std::array<double, 3>{1, 1, 1})
                return MultiLabelUnitEDT(ids, res, border, nearest, report);

            RegularGrid<unsigned int, 3> out;
            out.resize(n0, n1, n2);
            out.adviseLargePages();
            const bool empty = out.sampleCount() == 0;
            std::uint32_t* samples = out.samples();
            const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;

            // x, and then y within the same slice while it is in cache; slices round-robin.
            ParallelErrors errors;
            double t = Time();
            if (!empty)
            {
                std::vector<Envelopes> table = MakeEnvelopeTable<Entry>(n1 + 2);
                const std::vector<double> halves = MakeHalfReciprocals(n1, sy * sy);
                const auto progress = report.progress("Initial propagation", n2);
#pragma omp parallel for schedule(static, 1)
                for (std::int64_t z = 0; z < n2; z++)
                {
                    std::uint32_t* slice = samples + z * plane;
                    const Label* sliceIds = ids + z * plane;
                    for (std::int64_t y = 0; y < n1; y++) RowSeeds(sliceIds + y * n0, slice + y * n0, n0, border[0]);
                    Envelopes& e = table[static_cast<std::size_t>(omp_get_thread_num())];
                    const RunBlocks blocks(slice, n0);
                    for (std::int64_t i = 0; i < blocks.count; i++)
                    {
                        std::int64_t lo, hi;
                        blocks.range(i, n0, lo, hi);
                        const ColumnPass pass{static_cast<std::int32_t>(lo), sx};
                        EnvelopeBlock(slice + lo, sliceIds + lo, n0, n1, static_cast<std::uint32_t>(hi - lo), sy * sy,
                                      halves.data(), border[1], e, pass);
                    }
                    errors.guard([&] { progress->advance(); });
                }
                errors.rethrow();
            }
            report.stage("Initial propagation: ", Time() - t, StageLevel::Detail);

            // z: the lines start at the samples of slice 0.
            t = Time();
            if (!empty)
            {
                const std::vector<double> halves = MakeHalfReciprocals(n2, sz * sz);
                ColumnBlocks<Entry>(samples, plane, n2 + 2, report,
                                    [&](std::int64_t lo, std::int64_t hi, Envelopes& e)
                                    {
                                        DepthPass pass;
                                        pass.sx = sx;
                                        pass.sy = sy;
                                        pass.sz = sz;
                                        pass.nearest = nearest;
                                        pass.first = lo;
                                        pass.stride = plane;
                                        LineStarts(lo, hi, n0, pass.x, pass.y);
                                        EnvelopeBlock(samples + lo, ids + lo, plane, n2,
                                                      static_cast<std::uint32_t>(hi - lo), sz * sz, halves.data(),
                                                      border[2], e, pass);
                                    });
            }
            report.stage("Remaining propagation: ", Time() - t, StageLevel::Detail);
            return out;
        }
    } // namespace

    RegularGrid<unsigned int, 3> MultiLabelEDT(const RegularGrid<unsigned int, 3>& labels,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest, Report& report)
    {
        return MultiLabelEDT(labels.samples(), labels.res, options, nearest, report);
    }

    RegularGrid<unsigned int, 3> MultiLabelEDT(const std::uint8_t* labels, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest, Report& report)
    {
        return Transform(labels, res, options, nearest, report);
    }

    RegularGrid<unsigned int, 3> MultiLabelEDT(const std::uint16_t* labels, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest, Report& report)
    {
        return Transform(labels, res, options, nearest, report);
    }

    RegularGrid<unsigned int, 3> MultiLabelEDT(const std::uint32_t* labels, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest, Report& report)
    {
        return Transform(labels, res, options, nearest, report);
    }

    RegularGrid<unsigned int, 3> MultiLabelEDT(const std::uint64_t* labels, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest, Report& report)
    {
        return Transform(labels, res, options, nearest, report);
    }
} // namespace Quor
