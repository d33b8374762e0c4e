#include "lib/distance/SquaredEDT.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/core/Report.h"
#include "lib/core/Timer.h"
#include "lib/distance/EDTLines.h"
#include "lib/distance/FeatureEDT.h"
#include "lib/distance/TriangleEDT.h"

// The transform is separable. The x pass gives every voxel the squared distance to the nearest
// seed of its own row. The y pass and then the z pass replace each line f by
//     F(j) = min over k of f(k) + (j - k)^2,
// the lower envelope of the parabolas rooted at the line's samples. The envelope is built in one
// left-to-right sweep and read back in one right-to-left sweep; a parabola enters the envelope
// once and leaves it at most once, so a line costs time linear in its length whatever its values.
// Integer arithmetic keeps the result exact, and since the minimum is unique the numbers do not
// depend on how ties are broken or how lines are shared among workers.
//
// Samples still at the far value stand for "no seed in this line so far" and are left out of the
// envelope: any finite candidate is a real squared distance, which is below the far value, and a
// line without finite samples keeps the far value.
//
// Bounds, for sides up to MaxEDTSide = 2^15: a finite sample is at most 3 (2^15 - 1)^2 < 3 * 2^30
// and a squared offset along a line is below 2^30, so the value of a parabola anywhere on its
// line, and its key f(k) + k^2, fit 32 unsigned bits; sums are taken modulo 2^32 and are exact.

namespace Quor
{
    namespace
    {
        using EDTLines::BlockLines;
        using EDTLines::ColumnBlocks;
        using EDTLines::MakeEnvelopeTable;
        using EDTLines::NextGap;
        using EDTLines::NextSeed;
        using EDTLines::PrefetchSteps;
        using EDTLines::RunBlocks;

        // A parabola of an envelope: its root k, its key f(k) + k^2, and the first position at
        // which it is the lowest.
        struct Parabola
        {
            std::uint32_t root, key, start;
        };

        using Envelopes = EDTLines::Envelopes<Parabola>;

        // The seed index of a voxel whose lines hold no seed.
        constexpr std::uint32_t NoSeed = 0xFFFFFFFF;

        // halves[d] = 1 / (2 d) for the offsets d = 1 .. n - 1 between two roots of a line of
        // length n. A multiplication instead of a division keeps the envelope sweep fast; see
        // FirstLowest for why the result stays exact.
        std::vector<double> MakeHalfReciprocals(std::uint32_t n)
        {
            std::vector<double> halves(std::max<std::uint32_t>(n, 1));
            for (std::uint32_t d = 1; d < n; d++) halves[d] = 0.5 / d;
            return halves;
        }

        // The first position at which the parabola (u, key) lies below the parabola (r, k) of an
        // earlier root r < u: floor((key - k) / (2 (u - r))) + 1, given key >= k (the caller
        // only asks when the new parabola is not below the old one at a position >= 0). The
        // quotient Q has numerator below 2^32 and denominator at most 2^16; the product with
        // the rounded reciprocal is within Q * 2^-51 < 2^-19 of Q, and the fractional part of a
        // non-integer Q is at least 2^-16 from 1. Adding 2^-18 therefore lands strictly between
        // Q and the next integer above it, and truncation gives floor(Q) exactly.
        std::int64_t FirstLowest(std::uint32_t u, std::uint32_t key, const Parabola& p, const double* halves)
        {
            const double q = static_cast<double>(key - p.key) * halves[u - p.root] + 0x1p-18;
            return 1 + static_cast<std::int64_t>(q);
        }

        // The x pass of one row of n samples: the squared distance to the nearest seed of the
        // row, or the far value when the row holds no seed. Each run between two seeds takes
        // the nearer of its two ends.
        void RowPass(const unsigned char* mask, std::uint32_t* out, std::uint32_t n, std::uint32_t far)
        {
            std::uint32_t seed = NextSeed(mask, 0, n);
            if (seed == n)
            {
                std::fill(out, out + n, far);
                return;
            }
            for (std::uint32_t x = 0; x < seed; x++) out[x] = (seed - x) * (seed - x);
            for (;;)
            {
                // The run of seeds from `seed` on; `seed` becomes its last.
                const std::uint32_t gap = NextGap(mask, seed + 1, n);
                std::fill(out + seed, out + gap, 0u);
                if (gap == n) return;
                seed = gap - 1;
                const std::uint32_t next = NextSeed(mask, gap, n);
                if (next == n)
                {
                    for (std::uint32_t x = seed + 1; x < n; x++) out[x] = (x - seed) * (x - seed);
                    return;
                }
                for (std::uint32_t x = seed + 1; x < next; x++)
                {
                    const std::uint32_t d = std::min(x - seed, next - x);
                    out[x] = d * d;
                }
                seed = next;
            }
        }

        // RowPass that also writes the x of the nearest seed of the row (the left one of two
        // equally near) to `nearest`, or NoSeed when the row holds none.
        void RowPassSeeds(const unsigned char* mask, std::uint32_t* out, std::uint32_t* nearest, std::uint32_t n,
                          std::uint32_t far)
        {
            std::uint32_t seed = NextSeed(mask, 0, n);
            if (seed == n)
            {
                std::fill(out, out + n, far);
                std::fill(nearest, nearest + n, NoSeed);
                return;
            }
            for (std::uint32_t x = 0; x < seed; x++)
            {
                out[x] = (seed - x) * (seed - x);
                nearest[x] = seed;
            }
            for (;;)
            {
                const std::uint32_t gap = NextGap(mask, seed + 1, n);
                std::fill(out + seed, out + gap, 0u);
                for (std::uint32_t x = seed; x < gap; x++) nearest[x] = x;
                if (gap == n) return;
                seed = gap - 1;
                const std::uint32_t next = NextSeed(mask, gap, n);
                if (next == n)
                {
                    for (std::uint32_t x = seed + 1; x < n; x++)
                    {
                        out[x] = (x - seed) * (x - seed);
                        nearest[x] = seed;
                    }
                    return;
                }
                for (std::uint32_t x = seed + 1; x < next; x++)
                {
                    const bool left = x - seed <= next - x;
                    const std::uint32_t d = left ? x - seed : next - x;
                    out[x] = d * d;
                    nearest[x] = left ? seed : next;
                }
                seed = next;
            }
        }

        // The first seed (a value other than NoSeed) at or after `from` in a row of n carried
        // values, or n. Two samples are tested at a time: a word of two empty samples has every
        // bit set.
        std::uint32_t NextCarried(const std::uint32_t* row, std::uint32_t from, std::uint32_t n)
        {
            std::uint32_t x = from;
            if (x < n && (x & 1) != 0)
            {
                if (row[x] != NoSeed) return x;
                x++;
            }
            for (; x + 4 <= n; x += 4)
            {
                std::uint64_t words[2];
                std::memcpy(words, row + x, sizeof(words));
                if ((words[0] & words[1]) != ~std::uint64_t(0))
                {
                    for (;; x++)
                        if (row[x] != NoSeed) return x;
                }
            }
            for (; x < n; x++)
                if (row[x] != NoSeed) return x;
            return n;
        }

        // The x pass of a row whose seeds are the samples of `row` other than NoSeed: the squared
        // distance to the row's nearest seed (the left one of two equally near) into `out`, and
        // that seed's value over the row's own samples; the far value where the row holds no
        // seed, whose samples stay NoSeed.
        void RowPassCarried(std::uint32_t* row, std::uint32_t* out, std::uint32_t n, std::uint32_t far)
        {
            std::uint32_t seed = NextCarried(row, 0, n);
            if (seed == n)
            {
                std::fill(out, out + n, far);
                return;
            }
            const std::uint32_t first = row[seed];
            for (std::uint32_t x = 0; x < seed; x++)
            {
                out[x] = (seed - x) * (seed - x);
                row[x] = first;
            }
            for (;;)
            {
                out[seed] = 0;
                const std::uint32_t here = row[seed];
                const std::uint32_t next = NextCarried(row, seed + 1, n);
                if (next == n)
                {
                    for (std::uint32_t x = seed + 1; x < n; x++)
                    {
                        out[x] = (x - seed) * (x - seed);
                        row[x] = here;
                    }
                    return;
                }
                const std::uint32_t there = row[next];
                for (std::uint32_t x = seed + 1; x < next; x++)
                {
                    const bool left = x - seed <= next - x;
                    const std::uint32_t d = left ? x - seed : next - x;
                    out[x] = d * d;
                    row[x] = left ? here : there;
                }
                seed = next;
            }
        }

        // What the envelope of a block carries beside the squared distances. The plain transform
        // carries nothing; FeatureEDT.cpp's instantiation carries the nearest seed of each sample
        // in a second array laid out like the first.
        struct NoSeeds
        {
            using Entry = Parabola;

            static Entry enter(std::uint32_t root, std::uint32_t key, std::uint32_t start, std::int64_t)
            {
                return Entry{root, key, start};
            }
            static void emit(std::int64_t, const Entry&) {}
            static void prefetch(std::int64_t) {}
        };

        // A parabola that also names the seed of its root.
        struct SeedParabola : Parabola
        {
            std::uint32_t seed;
        };

        // The feature transform's carrier. `nearest` holds, at the offsets of the block's
        // samples, the seed found by the passes so far: after the x pass the seed's x, after the
        // y pass its index y * n0 + x within the slice. A root at position u along the line
        // contributes u * step + nearest[...], step n0 in the y pass and n0 * n1 in the z pass,
        // so the z pass leaves the seed's linear index (z * n1 + y) * n0 + x. With step 0 the
        // seeds' own values are carried unchanged.
        struct NearestSeeds
        {
            using Entry = SeedParabola;
            std::uint32_t* nearest;
            std::uint32_t step;

            Entry enter(std::uint32_t root, std::uint32_t key, std::uint32_t start, std::int64_t offset) const
            {
                return Entry{{root, key, start}, root * step + nearest[offset]};
            }
            void emit(std::int64_t offset, const Entry& p) const { nearest[offset] = p.seed; }
            void prefetch(std::int64_t offset) const { __builtin_prefetch(nearest + offset, 1); }
        };

        // The z pass's carrier of the coordinate output: `packed` (the array of x) holds the
        // seeds of the slices as x | y << 16, left by NearestSeeds with step 2^16; the winner's
        // x goes back to it, its y and z to the arrays `y` and `z` when they are not null.
        struct CoordinateSeeds
        {
            using Entry = SeedParabola;
            std::uint32_t* packed;
            std::int32_t *y, *z;

            Entry enter(std::uint32_t root, std::uint32_t key, std::uint32_t start, std::int64_t offset) const
            {
                return Entry{{root, key, start}, packed[offset]};
            }
            void emit(std::int64_t offset, const Entry& p) const
            {
                packed[offset] = p.seed & 0xFFFF;
                if (y) y[offset] = static_cast<std::int32_t>(p.seed >> 16);
                if (z) z[offset] = static_cast<std::int32_t>(p.root);
            }
            void prefetch(std::int64_t offset) const
            {
                __builtin_prefetch(packed + offset, 1);
                if (y) __builtin_prefetch(y + offset, 1);
                if (z) __builtin_prefetch(z + offset, 1);
            }
        };

        // Replaces each of `count` lines of length n by min over k of f(k) + (j - k)^2, in place.
        // Line l starts at block[l]; its sample j is at block[j * stride + l]. `seeds` reads a
        // root's seed when its parabola enters and writes the winner's seed at each sample read
        // back, at the same offsets from its own start (both in place, like the squares).
        template <typename Seeds>
        void EnvelopeBlock(std::uint32_t* block, std::int64_t stride, std::uint32_t n, std::uint32_t count,
                           std::uint32_t far, const double* halves, EDTLines::Envelopes<typename Seeds::Entry>& e,
                           const Seeds& seeds)
        {
            using Entry = typename Seeds::Entry;
            std::int64_t top[BlockLines];
            for (std::uint32_t l = 0; l < count; l++) top[l] = -1;
            Entry* const table = e.parabolas.get();
            for (std::uint32_t u = 0; u < n; u++)
            {
                if (u + PrefetchSteps < n)
                {
                    __builtin_prefetch(block + (u + PrefetchSteps) * stride, 1);
                    seeds.prefetch((u + PrefetchSteps) * stride);
                }
                const std::uint32_t* row = block + u * stride;
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::uint32_t g = row[l];
                    if (g == far) continue;
                    const std::uint32_t key = u * u + g;
                    Entry* const line = table + l;
                    std::int64_t q = top[l];
                    // A seed right after a seed: the parabola of the one before is on top and lies
                    // below this one up to u - 1, and this one is the lowest from u on.
                    if (g == 0 && u > 0 && row[static_cast<std::int64_t>(l) - stride] == 0) [[unlikely]]
                    {
                        line[(q + 1) * BlockLines] = seeds.enter(u, key, u, u * stride + l);
                        top[l] = q + 1;
                        continue;
                    }
                    // Drop the parabolas that the new one undercuts where they begin to be lowest.
                    while (q >= 0)
                    {
                        const Entry& p = line[q * BlockLines];
                        const std::uint32_t s = p.start;
                        if (p.key + s * (s - 2 * p.root) > key + s * (s - 2 * u))
                            q--;
                        else
                            break;
                    }
                    if (q < 0)
                    {
                        q = 0;
                        line[0] = seeds.enter(u, key, 0, u * stride + l);
                    }
                    else
                    {
                        const std::int64_t begin = FirstLowest(u, key, line[q * BlockLines], halves);
                        if (begin < n)
                        {
                            q++;
                            line[q * BlockLines] =
                                seeds.enter(u, key, static_cast<std::uint32_t>(begin), u * stride + l);
                        }
                    }
                    top[l] = q;
                }
            }
            // Read the envelopes back from the right; a line without finite samples keeps the
            // far value.
            for (std::int64_t j = static_cast<std::int64_t>(n) - 1; j >= 0; j--)
            {
                if (j >= static_cast<std::int64_t>(PrefetchSteps))
                {
                    __builtin_prefetch(block + (j - PrefetchSteps) * stride, 1);
                    seeds.prefetch((j - PrefetchSteps) * stride);
                }
                std::uint32_t* row = block + j * stride;
                const std::uint32_t uj = static_cast<std::uint32_t>(j);
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::int64_t q = top[l];
                    if (q < 0) continue;
                    const Entry& p = table[q * BlockLines + l];
                    row[l] = p.key + uj * (uj - 2 * p.root);
                    seeds.emit(j * stride + l, p);
                    top[l] = q - (uj == p.start);
                }
            }
        }

        // The plain transform's block.
        void EnvelopeBlock(std::uint32_t* block, std::int64_t stride, std::uint32_t n, std::uint32_t count,
                           std::uint32_t far, const double* halves, Envelopes& e)
        {
            EnvelopeBlock(block, stride, n, count, far, halves, e, NoSeeds{});
        }

        // The coordinate output's last step. Without seeds (the mask's first voxel is at the far
        // value only then) y and z become -1 like x; a single slice, which skips the z pass,
        // still holds the packed seeds, which are split here.
        void UnpackCoordinates(bool noSeed, bool packed, std::uint64_t count, std::uint32_t* x, std::int32_t* y,
                               std::int32_t* z)
        {
            const std::int64_t n = static_cast<std::int64_t>(count);
            if (noSeed)
            {
                for (std::int32_t* axis : {y, z})
                    if (axis) std::fill(axis, axis + n, -1);
            }
            else if (packed)
            {
#pragma omp parallel for schedule(static)
                for (std::int64_t v = 0; v < n; v++)
                {
                    if (y) y[v] = static_cast<std::int32_t>(x[v] >> 16);
                    if (z) z[v] = 0;
                    x[v] &= 0xFFFF;
                }
            }
        }

        // What the passes write beside the squared distances.
        enum class SeedOutput
        {
            None,
            Indices,     // linear indices into `nearest`
            Coordinates, // x into `nearest`, y and z into the arrays given
            Carried      // the seeds are the samples of `nearest` other than NoSeed, and their
                         // values are carried in place; there is no mask
        };

        // The x and y passes of `count` whole slices of n0 x n1 samples, and with Kind the
        // nearest seeds into `nearest` (laid out as the samples). A line of length 1 keeps its
        // value (and its seed), so such a pass is skipped. The slices are dealt out round-robin:
        // how much work a slice holds depends on where the seeds are. What the report's meter
        // throws is caught in the workers and thrown after the loop.
        template <SeedOutput Kind>
        void SlicePasses(const unsigned char* mask, std::uint32_t* out, std::uint32_t* nearest, std::uint32_t n0,
                         std::uint32_t n1, std::uint32_t count, std::uint32_t far, Report& report)
        {
            constexpr bool Features = Kind != SeedOutput::None;
            using Entry = std::conditional_t<Features, SeedParabola, Parabola>;
            const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;
            ParallelErrors errors;
            std::vector<EDTLines::Envelopes<Entry>> table = MakeEnvelopeTable<Entry>(n1 > 1 ? n1 : 0);
            const std::vector<double> halves = MakeHalfReciprocals(n1);
            // Counts slices; erased when the stage ends, before the caller's timing line.
            const auto progress = report.progress("Initial propagation", count);
#pragma omp parallel for schedule(static, 1)
            for (std::int64_t z = 0; z < count; z++)
            {
                std::uint32_t* slice = out + z * plane;
                const unsigned char* sliceFlags = Kind == SeedOutput::Carried ? nullptr : mask + z * plane;
                for (std::int64_t y = 0; y < n1; y++)
                    if constexpr (Kind == SeedOutput::Carried)
                        RowPassCarried(nearest + z * plane + y * n0, slice + y * n0, n0, far);
                    else if constexpr (Features)
                        RowPassSeeds(sliceFlags + y * n0, slice + y * n0, nearest + z * plane + y * n0, n0, far);
                    else
                        RowPass(sliceFlags + y * n0, slice + y * n0, n0, far);
                if (n1 > 1)
                {
                    EDTLines::Envelopes<Entry>& e = table[static_cast<std::size_t>(omp_get_thread_num())];
                    const RunBlocks blocks(slice, n0);
                    for (std::int64_t i = 0; i < blocks.count; i++)
                    {
                        std::int64_t lo, hi;
                        blocks.range(i, n0, lo, hi);
                        const std::uint32_t lineCount = static_cast<std::uint32_t>(hi - lo);
                        if constexpr (Features)
                            EnvelopeBlock(slice + lo, n0, n1, lineCount, far, halves.data(), e,
                                          NearestSeeds{nearest + z * plane + lo, Kind == SeedOutput::Indices ? n0
                                                                                 : Kind == SeedOutput::Coordinates
                                                                                     ? 1u << 16
                                                                                     : 0u});
                        else
                            EnvelopeBlock(slice + lo, n0, n1, lineCount, far, halves.data(), e);
                    }
                }
                errors.guard([&] { progress->advance(); });
            }
            errors.rethrow();
        }

        // The passes of SquaredEDT into the array of `storage` (see the header), and the nearest
        // seeds as `Kind` says.
        template <SeedOutput Kind>
        RegularGrid<unsigned int, 3> SquaredPasses(const char* caller, const std::array<unsigned int, 3>& res,
                                                   const unsigned char* mask, Report& report,
                                                   RegularGrid<unsigned int, 3>&& storage, std::uint32_t* nearest,
                                                   std::int32_t* nearestY = nullptr, std::int32_t* nearestZ = nullptr)
        {
            constexpr bool Features = Kind != SeedOutput::None;
            const std::uint32_t n0 = res[0], n1 = res[1], n2 = res[2];
            if (n0 > MaxEDTSide || n1 > MaxEDTSide || n2 > MaxEDTSide)
                QUOR_ERROR(caller, "Grid side exceeds ", MaxEDTSide, ": ", n0, " x ", n1, " x ", n2);
            const std::uint64_t voxels = std::uint64_t(n0) * n1 * n2;
            if (Kind == SeedOutput::Indices && voxels >= 0xFFFFFFFFull)
                QUOR_ERROR(caller, "Seed indices need fewer than 2^32 - 1 voxels: ", n0, " x ", n1, " x ", n2);
            const std::uint32_t far = n0 * n0 + n1 * n1 + n2 * n2;

            RegularGrid<unsigned int, 3> out = std::move(storage);
            if (!out.samples() || !out.reshape(res))
            {
                out.resize(n0, n1, n2);
                out.adviseLargePages();
            }
            const bool empty = out.sampleCount() == 0;
            std::uint32_t* samples = out.samples();
            const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;
            using Entry = std::conditional_t<Features, SeedParabola, Parabola>;

            // x, and then y within the same slice while the slice is still in cache.
            double t = Time();
            if (!empty) SlicePasses<Kind>(mask, samples, nearest, n0, n1, n2, far, report);
            report.stage("Initial propagation: ", Time() - t, StageLevel::Detail);

            // z: the lines start at the samples of slice 0.
            t = Time();
            if (!empty && n2 > 1)
            {
                const std::vector<double> halves = MakeHalfReciprocals(n2);
                ColumnBlocks<Entry>(
                    samples, plane, n2, report,
                    [&](std::int64_t lo, std::int64_t hi, EDTLines::Envelopes<Entry>& e)
                    {
                        const std::uint32_t count = static_cast<std::uint32_t>(hi - lo);
                        if constexpr (Kind == SeedOutput::Indices || Kind == SeedOutput::Carried)
                            EnvelopeBlock(samples + lo, plane, n2, count, far, halves.data(), e,
                                          NearestSeeds{nearest + lo, Kind == SeedOutput::Carried
                                                                         ? 0u
                                                                         : static_cast<std::uint32_t>(plane)});
                        else if constexpr (Kind == SeedOutput::Coordinates)
                            EnvelopeBlock(samples + lo, plane, n2, count, far, halves.data(), e,
                                          CoordinateSeeds{nearest + lo, nearestY ? nearestY + lo : nullptr,
                                                          nearestZ ? nearestZ + lo : nullptr});
                        else
                            EnvelopeBlock(samples + lo, plane, n2, count, far, halves.data(), e);
                    });
            }
            report.stage("Remaining propagation: ", Time() - t, StageLevel::Detail);
            if constexpr (Kind == SeedOutput::Coordinates)
                if (!empty)
                    UnpackCoordinates(samples[0] == far, n2 == 1, out.sampleCount(), nearest, nearestY, nearestZ);
            return out;
        }
    } // namespace

    RegularGrid<unsigned int, 3> SquaredFeatureEDT(const RegularGrid<unsigned char, 3>& mask, std::uint32_t* nearest,
                                                   Report& report)
    {
        return SquaredPasses<SeedOutput::Indices>("Quor::SquaredFeatureEDT", mask.res, mask.samples(), report,
                                                  RegularGrid<unsigned int, 3>(), nearest);
    }

    RegularGrid<unsigned int, 3> SquaredFeatureEDT(const RegularGrid<unsigned char, 3>& mask,
                                                   const std::array<std::int32_t*, 3>& coordinates, Report& report)
    {
        if (!coordinates[0]) QUOR_ERROR("Quor::SquaredFeatureEDT", "The array of the seeds' x is missing");
        return SquaredPasses<SeedOutput::Coordinates>(
            "Quor::SquaredFeatureEDT", mask.res, mask.samples(), report, RegularGrid<unsigned int, 3>(),
            reinterpret_cast<std::uint32_t*>(coordinates[0]), coordinates[1], coordinates[2]);
    }

    RegularGrid<unsigned int, 3> SquaredEDT(const RegularGrid<unsigned char, 3>& mask, Report& report)
    {
        return SquaredEDT(mask, report, RegularGrid<unsigned int, 3>());
    }

    RegularGrid<unsigned int, 3> SquaredEDT(const RegularGrid<unsigned char, 3>& mask, Report& report,
                                            RegularGrid<unsigned int, 3>&& storage)
    {
        return SquaredPasses<SeedOutput::None>("Quor::SquaredEDT", mask.res, mask.samples(), report, std::move(storage),
                                               nullptr);
    }

    RegularGrid<unsigned int, 3> SquaredTriangleEDT(RegularGrid<int, 3>& triangles, Report& report)
    {
        // -1, the empty voxel, is NoSeed as an unsigned value.
        return SquaredPasses<SeedOutput::Carried>("Quor::SquaredTriangleEDT", triangles.res, nullptr, report,
                                                  RegularGrid<unsigned int, 3>(),
                                                  reinterpret_cast<std::uint32_t*>(triangles.samples()));
    }
} // namespace Quor

// The pieces of EDTPasses.h: the passes above over parts of the volume, with the far value of
// the whole volume, so that composed they give SquaredEDT's samples.
#include "lib/distance/EDTPasses.h"

namespace Quor::EDTPieces
{
    void SquaredSlicePasses(const VolumeRes& fullRes, const unsigned char* mask, std::uint32_t* out,
                            std::uint32_t count, Report& report)
    {
        const std::uint32_t n0 = fullRes[0], n1 = fullRes[1], n2 = fullRes[2];
        if (std::int64_t(n0) * n1 == 0 || count == 0) return;
        SlicePasses<SeedOutput::None>(mask, out, nullptr, n0, n1, count, n0 * n0 + n1 * n1 + n2 * n2, report);
    }

    void SquaredColumnPass(const VolumeRes& fullRes, std::uint32_t* block, std::uint32_t nx, std::uint32_t ny,
                           Report& report)
    {
        const std::uint32_t n0 = fullRes[0], n1 = fullRes[1], n2 = fullRes[2];
        const std::uint32_t far = n0 * n0 + n1 * n1 + n2 * n2;
        const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
        if (plane == 0 || n2 <= 1) return;
        const std::vector<double> halves = MakeHalfReciprocals(n2);
        ColumnBlocks<Parabola>(
            block, plane, n2, report,
            [&](std::int64_t lo, std::int64_t hi, Envelopes& e)
            { EnvelopeBlock(block + lo, plane, n2, static_cast<std::uint32_t>(hi - lo), far, halves.data(), e); });
    }
} // namespace Quor::EDTPieces
