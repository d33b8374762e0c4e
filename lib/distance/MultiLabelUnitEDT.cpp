#include "lib/distance/MultiLabelUnitEDT.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <vector>

#include <omp.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "lib/core/ParallelErrors.h"
#include "lib/core/Timer.h"
#include "lib/distance/EDTLines.h"
#include "lib/distance/MultiLabelRows.h"

// Bounds, for sides up to 2^15: a voxel's nearest voxel of another label within its row lies at
// most 2^15 - 1 away (with the border layer at most 2^14 + 1), so a squared distance within a
// slice is at most 2 (2^15 - 1)^2 < 2^31 - 2^17 + 3, leaving the top bit of a sample free and
// 2^31 - 1 free as the far value. An offset along a line between a position 0 .. n - 1 and a
// root -1 .. n is at most 2^15, so a parabola's value anywhere on its line, at most
// 2^31 + 2^30, fits 32 unsigned bits, and so does a voxel's squared distance.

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

        // The seed of a voxel that has none, in the passes that carry seeds, and the x pass that
        // gives them.
        using MultiLabelRows::NoSeed;
        using MultiLabelRows::RowSeeds;
        // The squared distance of a voxel that has no seed yet, in the passes that carry squares:
        // after the y pass, in the low 31 bits; after the x pass, whose squares are below 2^30,
        // in the low 30.
        constexpr std::uint32_t Far = 0x7FFFFFFF, RowFar = 0x3FFFFFFF;
        // The marks, in the top bits of a square, of a voxel whose label differs from the one at
        // z - 1 (a run along z starts there) and from the one at y - 1 (the same along y, until
        // the y pass).
        constexpr std::uint32_t NewRun = 0x80000000, NewColumnRun = 0x40000000;
        // A voxel's squared distance where the volume holds no other label.
        constexpr std::uint32_t NoDistance = 0xFFFFFFFF;

        // A parabola of a run's envelope: its value f at its root r (-1 .. n, kept as r + 1) and
        // the first position at which it is the lowest.
        struct Parabola
        {
            std::uint32_t f;
            std::uint16_t shiftedRoot, start;

            std::int32_t root() const { return static_cast<std::int32_t>(shiftedRoot) - 1; }
        };

        // With the seed of the axes done before, as MultiLabelEDT.cpp packs it.
        struct SeedParabola : Parabola
        {
            std::uint32_t seed;
        };

        // A parabola kept by its key f + (r + 1)^2 instead of f, where only the distances are
        // wanted: any voxel of two equally near may then win, and SquaredEDT.cpp's exact
        // integer crossing replaces the double one.
        struct KeyParabola
        {
            std::uint32_t key;
            std::uint16_t shiftedRoot, start;
        };

        std::uint32_t Square(std::int32_t d) { return static_cast<std::uint32_t>(d * d); }

        // The double engine's reciprocals for side 1: halves[d] = 1 / (2 d), d = 1 .. n + 1.
        std::vector<double> MakeHalfReciprocals(std::uint32_t n)
        {
            std::vector<double> halves(n + 2);
            for (std::uint32_t d = 1; d < n + 2; d++) halves[d] = 0.5 / (1.0 * d);
            return halves;
        }

        // The x pass of one row into squares: RowSeeds's seeds, measured (RowFar without), with
        // the marks of the voxels whose labels differ from those of the row `up` (at y - 1) and
        // of the row `down` (at z - 1): rows that are the labels themselves mark nothing.
        template <typename Label>
        void RowSquares(const Label* labels, const Label* up, const Label* down, std::uint32_t* out, std::uint32_t n,
                        bool border)
        {
            for (std::uint32_t a = 0; a < n;)
            {
                const Label label = labels[a];
                std::uint32_t b = a;
                while (b + 1 < n && labels[b + 1] == label) b++;
                if (label == 0)
                    for (std::uint32_t x = a; x <= b; x++) out[x] = 0;
                else
                {
                    const bool left = a > 0 || border, right = b + 1 < n || border;
                    for (std::uint32_t x = a; x <= b; x++)
                    {
                        const std::uint32_t toLeft = x + 1 - a, toRight = b + 1 - x;
                        out[x] = left && (!right || toLeft <= toRight) ? toLeft * toLeft
                                 : right                               ? toRight * toRight
                                                                       : RowFar;
                    }
                }
                a = b + 1;
            }
            for (std::uint32_t x = 0; x < n; x++)
                out[x] |= (labels[x] != up[x] ? NewColumnRun : 0) | (labels[x] != down[x] ? NewRun : 0);
        }

        // Where the runs of a block's lines begin: at a change of label, read from the labels
        // laid out as the samples.
        template <typename Label>
        struct LabelRuns
        {
            using Run = Label; // what tells one run from the next
            const Label* labels;

            void prefetch(std::int64_t offset) const { __builtin_prefetch(labels + offset, 0); }
            // Whether the run of the sample at `offset` differs from the last one, kept in `run`.
            bool starts(std::int64_t offset, std::uint32_t, Label& run) const
            {
                const Label here = labels[offset];
                const bool differs = here != run;
                run = here;
                return differs;
            }
            // Whether the run, of the label `run`, has neighbours: not at label 0.
            static bool seeded(Label run, std::uint32_t) { return run != 0; }
            // The label-0 samples that the pass leaves out: none.
            static bool passed(std::uint32_t*, std::uint32_t) { return false; }
        };

        // Where the runs begin in squares (in the bits `Value`) marked with `Mark`. The squares
        // of label 0 are 0 and no other is (another label lies at least 1 away), so the runs of
        // label 0 are known by their first square, get no neighbours, and their samples enter no
        // envelope: each is its own seed, and keeps its 0 (and the marks `Kept`) when read back.
        template <std::uint32_t Mark, std::uint32_t Value, std::uint32_t Kept>
        struct MarkedRuns
        {
            using Run = std::uint32_t; // unused: the marks tell
            static void prefetch(std::int64_t) {}
            static bool starts(std::int64_t, std::uint32_t v, std::uint32_t&) { return (v & Mark) != 0; }
            static bool seeded(std::uint32_t, std::uint32_t v) { return (v & Value) != 0; }
            static bool holds(std::uint32_t v) { return (v & Value) != Value && (v & Value) != 0; }
            static std::uint32_t height(std::uint32_t, std::uint32_t v) { return v & Value; }
            static bool passed(std::uint32_t* row, std::uint32_t l)
            {
                const std::uint32_t v = row[l];
                if ((v & Value) != 0) return false;
                row[l] = v & Kept;
                return true;
            }
        };

        // The y pass carrying squares: the squared distance within the slice, or Far, and the
        // sample's NewRun mark kept.
        struct ColumnSquares : MarkedRuns<NewColumnRun, RowFar, NewRun>
        {
            using Entry = KeyParabola;
            static constexpr bool Keyed = true;

            static std::uint32_t own(std::uint32_t) { return 0; }
            static Entry entry(std::uint32_t key, std::uint32_t, std::uint32_t shiftedRoot, std::uint32_t start)
            {
                return Entry{key, static_cast<std::uint16_t>(shiftedRoot), static_cast<std::uint16_t>(start)};
            }
            static void emit(std::uint32_t* row, std::uint32_t l, std::int64_t j, const Entry& p)
            {
                const std::uint32_t s = static_cast<std::uint32_t>(j) + 1;
                row[l] = (p.key + s * (s - 2 * p.shiftedRoot)) | (row[l] & NewRun);
            }
            static void miss(std::uint32_t* row, std::uint32_t l, std::int64_t) { row[l] = Far | (row[l] & NewRun); }
            static void finish(std::uint32_t*, std::uint32_t) {}
        };

        // The y pass carrying seeds, for columns from x0 on: MultiLabelEDT.cpp's packed seeds.
        template <typename Label>
        struct ColumnSeeds : LabelRuns<Label>
        {
            using Entry = SeedParabola;
            static constexpr bool Keyed = false;
            std::int32_t x0;

            static bool holds(std::uint32_t v) { return v != NoSeed; }
            std::uint32_t height(std::uint32_t l, std::uint32_t xs) const
            {
                return Square(x0 + 1 + static_cast<std::int32_t>(l) - static_cast<std::int32_t>(xs));
            }
            std::uint32_t own(std::uint32_t l) const
            {
                return static_cast<std::uint32_t>(x0 + 1 + static_cast<std::int32_t>(l));
            }
            static Entry entry(std::uint32_t f, std::uint32_t seed, std::uint32_t shiftedRoot, std::uint32_t start)
            {
                return Entry{{f, static_cast<std::uint16_t>(shiftedRoot), static_cast<std::uint16_t>(start)}, seed};
            }
            static void emit(std::uint32_t* row, std::uint32_t l, std::int64_t, const Entry& p)
            {
                row[l] = p.seed | static_cast<std::uint32_t>(p.shiftedRoot) << 16;
            }
            static void miss(std::uint32_t* row, std::uint32_t l, std::int64_t) { row[l] = NoSeed; }
            static void finish(std::uint32_t*, std::uint32_t) {}
        };

        // The float bits of the distances of a row of squared distances, in place: the correctly
        // rounded root, as the double engine's float of the double root (53 >= 2 * 24 + 2 bits),
        // and +infinity at NoDistance. Below 2^24 the squares are exact floats and the float
        // root is correctly rounded by itself. (The compiler keeps std::sqrt scalar for errno's
        // sake, hence the vector instructions: the same correctly rounded root, four at a time.)
        void Roots(std::uint32_t* row, std::uint32_t count, bool small)
        {
            const std::uint32_t infinity = std::bit_cast<std::uint32_t>(std::numeric_limits<float>::infinity());
            std::uint32_t l = 0;
            if (small)
            {
#ifdef __SSE2__
                const __m128i none = _mm_set1_epi32(-1), far = _mm_set1_epi32(static_cast<int>(infinity));
                for (; l + 4 <= count; l += 4)
                {
                    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + l));
                    // NoDistance is -1 as a signed integer: its root is a NaN, replaced.
                    const __m128i root = _mm_castps_si128(_mm_sqrt_ps(_mm_cvtepi32_ps(d)));
                    const __m128i missing = _mm_cmpeq_epi32(d, none);
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(row + l),
                                     _mm_or_si128(_mm_andnot_si128(missing, root), _mm_and_si128(missing, far)));
                }
#endif
                for (; l < count; l++)
                {
                    const float root = std::sqrt(static_cast<float>(static_cast<std::int32_t>(row[l])));
                    row[l] = row[l] == NoDistance ? infinity : std::bit_cast<std::uint32_t>(root);
                }
            }
            else
                for (; l < count; l++)
                {
                    const float root = static_cast<float>(std::sqrt(static_cast<double>(row[l])));
                    row[l] = row[l] == NoDistance ? infinity : std::bit_cast<std::uint32_t>(root);
                }
        }

        // The z pass carrying squares, from samples marked with NewRun.
        struct DepthSquares : MarkedRuns<NewRun, Far, 0>
        {
            using Entry = KeyParabola;
            static constexpr bool Keyed = true;
            bool small;

            static std::uint32_t own(std::uint32_t) { return 0; }
            static Entry entry(std::uint32_t key, std::uint32_t, std::uint32_t shiftedRoot, std::uint32_t start)
            {
                return Entry{key, static_cast<std::uint16_t>(shiftedRoot), static_cast<std::uint16_t>(start)};
            }
            static void emit(std::uint32_t* row, std::uint32_t l, std::int64_t j, const Entry& p)
            {
                const std::uint32_t s = static_cast<std::uint32_t>(j) + 1;
                row[l] = p.key + s * (s - 2 * p.shiftedRoot);
            }
            static void miss(std::uint32_t* row, std::uint32_t l, std::int64_t) { row[l] = NoDistance; }
            void finish(std::uint32_t* row, std::uint32_t count) const { Roots(row, count, small); }
        };

        // The z pass carrying seeds, for lines whose starts in slice 0 lie at (x[l], y[l]) and
        // sample `first` of the volume, writing the coordinates of the voxel measured to.
        template <typename Label>
        struct DepthSeeds : LabelRuns<Label>
        {
            using Entry = SeedParabola;
            static constexpr bool Keyed = false;
            std::int32_t x[BlockLines], y[BlockLines];
            std::array<std::int32_t*, 3> nearest;
            std::int64_t first, stride;
            bool small;

            static bool holds(std::uint32_t v) { return v != NoSeed; }
            std::uint32_t height(std::uint32_t l, std::uint32_t packed) const
            {
                return Square(x[l] + 1 - static_cast<std::int32_t>(packed & 0xFFFF)) +
                       Square(y[l] + 1 - static_cast<std::int32_t>(packed >> 16));
            }
            std::uint32_t own(std::uint32_t l) const
            {
                return static_cast<std::uint32_t>(x[l] + 1) | static_cast<std::uint32_t>(y[l] + 1) << 16;
            }
            static Entry entry(std::uint32_t f, std::uint32_t seed, std::uint32_t shiftedRoot, std::uint32_t start)
            {
                return Entry{{f, static_cast<std::uint16_t>(shiftedRoot), static_cast<std::uint16_t>(start)}, seed};
            }
            void emit(std::uint32_t* row, std::uint32_t l, std::int64_t j, const Entry& p) const
            {
                const std::int32_t zs = p.root();
                row[l] = p.f + Square(static_cast<std::int32_t>(j) - zs);
                const std::int64_t v = first + j * stride + l;
                if (nearest[0]) nearest[0][v] = static_cast<std::int32_t>(p.seed & 0xFFFF) - 1;
                if (nearest[1]) nearest[1][v] = static_cast<std::int32_t>(p.seed >> 16) - 1;
                if (nearest[2]) nearest[2][v] = zs;
            }
            void miss(std::uint32_t* row, std::uint32_t l, std::int64_t j) const
            {
                row[l] = NoDistance;
                const std::int64_t v = first + j * stride + l;
                for (std::int32_t* axis : nearest)
                    if (axis) axis[v] = -1;
            }
            void finish(std::uint32_t* row, std::uint32_t count) const { Roots(row, count, small); }
        };

        // MultiLabelEDT.cpp's EnvelopeBlock in integers: replaces each of `count` lines of length
        // n by what `pass` makes of the winner of its run's lower envelope of f(k) + (j - k)^2,
        // in place. Line l starts at block[l]; sample j is at j * stride + l, and the pass finds
        // the runs at the same offsets.
        template <typename Pass>
        void EnvelopeBlock(std::uint32_t* block, std::int64_t stride, std::uint32_t n, std::uint32_t count,
                           const double* halves, bool border, EDTLines::Envelopes<typename Pass::Entry>& e,
                           const Pass& pass)
        {
            using Entry = typename Pass::Entry;
            std::int64_t top[BlockLines], bottom[BlockLines];
            std::uint32_t runStart[BlockLines];
            typename Pass::Run run[BlockLines];
            bool seeded[BlockLines];
            Entry* const table = e.parabolas.get();
            const double last = static_cast<double>(n) - 1;

            // Enters the parabola of root r (f, seed) into line l's envelope of its current run;
            // with keys, only if it is the lowest somewhere before `limit`.
            const auto enter =
                [&](std::uint32_t l, std::uint32_t f, std::uint32_t seed, std::int32_t r, std::uint32_t limit)
            {
                Entry* const line = table + l;
                std::int64_t q = top[l];
                const std::uint32_t shifted = static_cast<std::uint32_t>(r + 1);
                if constexpr (Pass::Keyed)
                {
                    // As in SquaredEDT.cpp, on the shifted positions: the key is f + (r + 1)^2,
                    // and the value at position s is key + (s + 1) (s + 1 - 2 (r + 1)).
                    const std::uint32_t key = f + shifted * shifted;
                    while (q >= bottom[l])
                    {
                        const Entry& p = line[q * BlockLines];
                        const std::uint32_t s = p.start + 1u;
                        if (p.key + s * (s - 2 * p.shiftedRoot) > key + s * (s - 2 * shifted))
                            q--;
                        else
                            break;
                    }
                    if (q < bottom[l])
                    {
                        q = bottom[l];
                        line[q * BlockLines] = pass.entry(key, seed, shifted, runStart[l]);
                    }
                    else
                    {
                        // The top parabola is not above the new one where it begins, so the
                        // new one's key is not below its key, and FirstLowest's bounds hold:
                        // the first position past the crossing is exactly this, and lies past
                        // the top parabola's start.
                        const Entry& p = line[q * BlockLines];
                        const double crossing =
                            static_cast<double>(key - p.key) * halves[shifted - p.shiftedRoot] + 0x1p-18;
                        const std::int64_t begin = static_cast<std::int64_t>(crossing);
                        if (begin < limit)
                        {
                            q++;
                            line[q * BlockLines] = pass.entry(key, seed, shifted, static_cast<std::uint32_t>(begin));
                        }
                    }
                }
                else
                {
                    while (q >= bottom[l])
                    {
                        const Entry& p = line[q * BlockLines];
                        const std::int32_t s = p.start;
                        if (p.f + Square(s - p.root()) > f + Square(s - r))
                            q--;
                        else
                            break;
                    }
                    if (q < bottom[l])
                    {
                        q = bottom[l];
                        line[q * BlockLines] = pass.entry(f, seed, shifted, runStart[l]);
                    }
                    else
                    {
                        // The double engine's crossing, on the same values: the same first
                        // position, so the same voxel of two equally near.
                        const Entry& p = line[q * BlockLines];
                        const std::int32_t pr = p.root();
                        const double crossing =
                            (static_cast<double>(f) - static_cast<double>(p.f)) * halves[r - pr] + 0.5 * (pr + r);
                        if (crossing < last)
                        {
                            const std::int64_t after = crossing < 0 ? 0 : static_cast<std::int64_t>(crossing) + 1;
                            const std::int64_t begin = std::max<std::int64_t>(after, std::int64_t(p.start) + 1);
                            if (begin < n)
                            {
                                q++;
                                line[q * BlockLines] = pass.entry(f, seed, shifted, static_cast<std::uint32_t>(begin));
                            }
                        }
                    }
                }
                top[l] = q;
            };
            // Ends line l's current run before position `end`: its right neighbour enters, and
            // the parabolas that begin past the run leave. With keys none is left to leave: the
            // neighbour is strictly the lowest from `end` on, so it drops every parabola that
            // begins there or later, and enters only if it begins before.
            const auto close = [&](std::uint32_t l, std::uint32_t end)
            {
                if (seeded[l] && (end < n || border)) enter(l, 0, pass.own(l), static_cast<std::int32_t>(end), end);
                if constexpr (!Pass::Keyed)
                    while (top[l] >= bottom[l] && table[top[l] * BlockLines + l].start >= end) top[l]--;
            };

            for (std::uint32_t l = 0; l < count; l++) top[l] = -1, run[l] = 0;
            for (std::uint32_t u = 0; u < n; u++)
            {
                if (u + PrefetchSteps < n)
                {
                    __builtin_prefetch(block + (u + PrefetchSteps) * stride, 1);
                    pass.prefetch((u + PrefetchSteps) * stride);
                }
                const std::uint32_t* row = block + u * stride;
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::uint32_t v = row[l];
                    if (pass.starts(u * stride + l, v, run[l]) || u == 0)
                    {
                        if (u > 0) close(l, u);
                        runStart[l] = u;
                        bottom[l] = top[l] + 1;
                        seeded[l] = pass.seeded(run[l], v);
                        const std::int32_t before = static_cast<std::int32_t>(u) - 1;
                        if (seeded[l] && (u > 0 || border)) enter(l, 0, pass.own(l), before, n);
                    }
                    if (pass.holds(v)) enter(l, pass.height(l, v), v, static_cast<std::int32_t>(u), n);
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
                    if (pass.passed(row, l)) continue;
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
                pass.finish(row, count);
            }
        }

        // The x and y passes of one slice.
        template <bool Seeds, typename Label, typename Entry>
        void SlicePasses(const Label* ids, std::uint32_t* slice, std::int64_t z, std::uint32_t n0, std::uint32_t n1,
                         const std::array<bool, 3>& border, const double* halves, EDTLines::Envelopes<Entry>& e)
        {
            const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;
            for (std::int64_t y = 0; y < n1; y++)
                if constexpr (Seeds)
                    RowSeeds(ids + y * n0, slice + y * n0, n0, border[0]);
                else
                {
                    const Label* row = ids + y * n0;
                    RowSquares(row, y > 0 ? row - n0 : row, z > 0 ? row - plane : row, slice + y * n0, n0, border[0]);
                }
            const RunBlocks blocks(slice, n0);
            for (std::int64_t i = 0; i < blocks.count; i++)
            {
                std::int64_t lo, hi;
                blocks.range(i, n0, lo, hi);
                const std::uint32_t count = static_cast<std::uint32_t>(hi - lo);
                if constexpr (Seeds)
                    EnvelopeBlock(slice + lo, n0, n1, count, halves, border[1], e,
                                  ColumnSeeds<Label>{{ids + lo}, static_cast<std::int32_t>(lo)});
                else
                    EnvelopeBlock(slice + lo, n0, n1, count, halves, border[1], e, ColumnSquares{});
            }
        }

        template <bool Seeds, typename Label>
        RegularGrid<unsigned int, 3> Transform(const Label* ids, const std::array<unsigned int, 3>& res,
                                               const std::array<bool, 3>& border,
                                               const std::array<std::int32_t*, 3>& nearest, Report& report)
        {
            using Entry = std::conditional_t<Seeds, SeedParabola, KeyParabola>;
            const std::uint32_t n0 = res[0], n1 = res[1], n2 = res[2];
            RegularGrid<unsigned int, 3> out;
            out.resize(n0, n1, n2);
            out.adviseLargePages();
            const bool empty = out.sampleCount() == 0;
            std::uint32_t* samples = out.samples();
            const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;
            // Every squared distance is below the sum of the squared sides.
            const bool small =
                std::uint64_t(n0) * n0 + std::uint64_t(n1) * n1 + std::uint64_t(n2) * n2 < (std::uint64_t(1) << 24);

            // x, and then y within the same slice while it is in cache; slices round-robin.
            ParallelErrors errors;
            double t = Time();
            if (!empty)
            {
                std::vector<EDTLines::Envelopes<Entry>> table = MakeEnvelopeTable<Entry>(n1 + 2);
                const std::vector<double> halves = MakeHalfReciprocals(n1);
                const auto progress = report.progress("Initial propagation", n2);
#pragma omp parallel for schedule(static, 1)
                for (std::int64_t z = 0; z < n2; z++)
                {
                    SlicePasses<Seeds>(ids + z * plane, samples + z * plane, z, n0, n1, border, halves.data(),
                                       table[static_cast<std::size_t>(omp_get_thread_num())]);
                    errors.guard([&] { progress->advance(); });
                }
                errors.rethrow();
            }
            report.stage("Initial propagation: ", Time() - t, StageLevel::Detail);

            // z: the lines start at the samples of slice 0.
            t = Time();
            if (!empty)
            {
                const std::vector<double> halves = MakeHalfReciprocals(n2);
                ColumnBlocks<Entry>(samples, plane, n2 + 2, report,
                                    [&](std::int64_t lo, std::int64_t hi, EDTLines::Envelopes<Entry>& e)
                                    {
                                        const std::uint32_t count = static_cast<std::uint32_t>(hi - lo);
                                        if constexpr (Seeds)
                                        {
                                            DepthSeeds<Label> pass;
                                            pass.labels = ids + lo;
                                            pass.nearest = nearest;
                                            pass.first = lo;
                                            pass.stride = plane;
                                            pass.small = small;
                                            LineStarts(lo, hi, n0, pass.x, pass.y);
                                            EnvelopeBlock(samples + lo, plane, n2, count, halves.data(), border[2], e,
                                                          pass);
                                        }
                                        else
                                            EnvelopeBlock(samples + lo, plane, n2, count, halves.data(), border[2], e,
                                                          DepthSquares{{}, small});
                                    });
            }
            report.stage("Remaining propagation: ", Time() - t, StageLevel::Detail);
            return out;
        }
    } // namespace

    template <typename Label>
    RegularGrid<unsigned int, 3> MultiLabelUnitEDT(const Label* labels, const std::array<unsigned int, 3>& res,
                                                   const std::array<bool, 3>& border,
                                                   const std::array<std::int32_t*, 3>& nearest, Report& report)
    {
        const bool seeds = nearest[0] || nearest[1] || nearest[2];
        return seeds ? Transform<true>(labels, res, border, nearest, report)
                     : Transform<false>(labels, res, border, nearest, report);
    }

    template RegularGrid<unsigned int, 3> MultiLabelUnitEDT(const std::uint8_t*, const std::array<unsigned int, 3>&,
                                                            const std::array<bool, 3>&,
                                                            const std::array<std::int32_t*, 3>&, Report&);
    template RegularGrid<unsigned int, 3> MultiLabelUnitEDT(const std::uint16_t*, const std::array<unsigned int, 3>&,
                                                            const std::array<bool, 3>&,
                                                            const std::array<std::int32_t*, 3>&, Report&);
    template RegularGrid<unsigned int, 3> MultiLabelUnitEDT(const std::uint32_t*, const std::array<unsigned int, 3>&,
                                                            const std::array<bool, 3>&,
                                                            const std::array<std::int32_t*, 3>&, Report&);
    template RegularGrid<unsigned int, 3> MultiLabelUnitEDT(const std::uint64_t*, const std::array<unsigned int, 3>&,
                                                            const std::array<bool, 3>&,
                                                            const std::array<std::int32_t*, 3>&, Report&);
} // namespace Quor
