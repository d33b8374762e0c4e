#include "lib/distance/SpacedEDT.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/core/Timer.h"
#include "lib/distance/EDTLines.h"
#include "lib/distance/FeatureEDT.h"
#include "lib/distance/SquaredEDT.h"

// A separable feature transform: the passes carry the nearest seed's coordinates instead of
// squared distances, so that the distance is finally evaluated from the winning seed by the one
// formula of the header, and no rounding accumulates from pass to pass. The array of the result
// holds, in turn:
//   after the x pass, the x of the nearest seed of the voxel's row (NoSeed when there is none);
//   after the y pass, the nearest seed of the voxel's slice, packed as x | y << 16 (sides are at
//   most MaxEDTSide = 2^15, so neither half reaches 0xFFFF and NoSeed stays free);
//   after the z pass, the bits of the float distance.
// The y and z passes replace each line by the lower envelope of the parabolas
//     f(k) + w (j - k)^2,  w = s^2 for the line's axis,
// rooted at its samples k that hold a seed, with f(k) the squared distance, across the axes
// already done, from the voxel at k to its seed: ((x - xs) sx)^2 in the y pass and
// ((x - xs) sx)^2 + ((y - ys) sy)^2 in the z pass. As in SquaredEDT.cpp the envelope is built in
// one sweep from the left and read back in one sweep from the right, so a line costs time
// linear in its length; each line's samples are all read before any is written back, which is
// what lets the passes work in place.
//
// The envelope works in double. Its comparisons evaluate the two parabolas at a position
// directly (sums of non-negative terms, no cancellation), and the crossing of the parabolas of
// roots p < q is taken as (fq - fp) / (2 w (q - p)) + (p + q) / 2 rather than as a difference of
// large keys f + w k^2. Rounding can then only swap two seeds whose distances agree to about
// 1e-11 relative, and either one's distance, evaluated exactly as the header says, is the float
// of the nearest or one unit in the last place from it.

namespace Quor
{
    namespace
    {
        using EDTLines::BlockLines;
        using EDTLines::ColumnBlocks;
        using EDTLines::LineStarts;
        using EDTLines::MakeEnvelopeTable;
        using EDTLines::NextGap;
        using EDTLines::NextSeed;
        using EDTLines::PrefetchSteps;
        using EDTLines::RunBlocks;

        // A sample of a line that has no seed yet in the axes done so far.
        constexpr std::uint32_t NoSeed = 0xFFFFFFFF;

        // A parabola of an envelope: f at its root, its seed as the pass packs it (the root can
        // be read from it), and the first position at which it is the lowest.
        struct Parabola
        {
            double f;
            std::uint32_t seed, start;
        };

        using Envelopes = EDTLines::Envelopes<Parabola>;

        // halves[d] = 1 / (2 w d) for the offsets d = 1 .. n - 1 between two roots of a line of
        // length n: a multiplication instead of a division in the envelope sweep.
        std::vector<double> MakeHalfReciprocals(std::uint32_t n, double w)
        {
            std::vector<double> halves(std::max<std::uint32_t>(n, 1));
            for (std::uint32_t d = 1; d < n; d++) halves[d] = 0.5 / (w * d);
            return halves;
        }

        // The x pass of one row of n samples: the x of the nearest seed of the row, or NoSeed
        // when the row holds none. Each run between two seeds takes the nearer end (the left one
        // on a tie: both lie at the same distance).
        void RowSeeds(const unsigned char* mask, std::uint32_t* out, std::uint32_t n)
        {
            std::uint32_t seed = NextSeed(mask, 0, n);
            if (seed == n)
            {
                std::fill(out, out + n, NoSeed);
                return;
            }
            std::fill(out, out + seed, seed);
            for (;;)
            {
                // The run of seeds from `seed` on; `seed` becomes its last.
                const std::uint32_t gap = NextGap(mask, seed + 1, n);
                for (std::uint32_t x = seed; x < gap; x++) out[x] = x;
                if (gap == n) return;
                seed = gap - 1;
                const std::uint32_t next = NextSeed(mask, gap, n);
                if (next == n)
                {
                    std::fill(out + seed + 1, out + n, seed);
                    return;
                }
                for (std::uint32_t x = seed + 1; x < next; x++) out[x] = x - seed <= next - x ? seed : next;
                seed = next;
            }
        }

        // The y pass of a block of columns of one slice, the first at column x0: a sample holds
        // its row's seed x, and the envelope's winner is written as x | y << 16.
        struct ColumnLines
        {
            std::int32_t x0;
            double sx;

            double height(std::uint32_t l, std::uint32_t xs) const
            {
                const double ax = (x0 + static_cast<std::int32_t>(l) - static_cast<std::int32_t>(xs)) * sx;
                return ax * ax;
            }
            static std::uint32_t seed(std::uint32_t xs, std::uint32_t u) { return xs | u << 16; }
            static std::uint32_t root(std::uint32_t seed) { return seed >> 16; }
            static std::uint32_t emit(std::uint32_t, std::uint32_t, const Parabola& p) { return p.seed; }
            static constexpr std::uint32_t none = NoSeed;
        };

        // The z pass of a block of lines whose starts in slice 0 lie at (x[l], y[l]): a sample
        // holds its slice's packed seed, and the envelope's winner is written as the float bits
        // of its distance. The parabola keeps its root z as its seed.
        struct DepthLines
        {
            std::int32_t x[BlockLines], y[BlockLines];
            double sx, sy, sz;
            std::uint32_t none;

            double height(std::uint32_t l, std::uint32_t packed) const
            {
                const double ax = (x[l] - static_cast<std::int32_t>(packed & 0xFFFF)) * sx;
                const double ay = (y[l] - static_cast<std::int32_t>(packed >> 16)) * sy;
                return ax * ax + ay * ay;
            }
            static std::uint32_t seed(std::uint32_t, std::uint32_t u) { return u; }
            static std::uint32_t root(std::uint32_t seed) { return seed; }
            std::uint32_t emit(std::uint32_t, std::uint32_t j, const Parabola& p) const
            {
                const double az = (static_cast<std::int32_t>(j) - static_cast<std::int32_t>(p.seed)) * sz;
                return std::bit_cast<std::uint32_t>(static_cast<float>(std::sqrt(p.f + az * az)));
            }
        };

        // A parabola of the feature transform's z pass: its seed keeps the root z in the low half
        // and the slice's packed seed x | y << 16 in the high half.
        struct WideParabola
        {
            double f;
            std::uint64_t seed;
            std::uint32_t start;
        };

        // DepthLines that also write the winner's linear index to `nearest` (at the offsets of
        // the block's samples), NoSeed where a line holds no seed; or, with `nearest` null, its
        // coordinates to those of x, y and z that are not null, -1 where a line holds no seed.
        struct FeatureDepthLines : DepthLines
        {
            std::uint32_t* nearest;
            std::int32_t *cx, *cy, *cz;
            std::int64_t stride;
            std::uint32_t n0, plane;

            static std::uint64_t seed(std::uint32_t packed, std::uint32_t u) { return u | std::uint64_t(packed) << 32; }
            static std::uint32_t root(std::uint64_t seed) { return static_cast<std::uint32_t>(seed); }
            std::uint32_t emit(std::uint32_t l, std::uint32_t j, const WideParabola& p) const
            {
                const std::uint32_t z = root(p.seed), packed = static_cast<std::uint32_t>(p.seed >> 32);
                const std::int64_t v = j * stride + l;
                if (nearest)
                    nearest[v] = z * plane + (packed >> 16) * n0 + (packed & 0xFFFF);
                else
                {
                    if (cx) cx[v] = static_cast<std::int32_t>(packed & 0xFFFF);
                    if (cy) cy[v] = static_cast<std::int32_t>(packed >> 16);
                    if (cz) cz[v] = static_cast<std::int32_t>(z);
                }
                const double az = (static_cast<std::int32_t>(j) - static_cast<std::int32_t>(z)) * sz;
                return std::bit_cast<std::uint32_t>(static_cast<float>(std::sqrt(p.f + az * az)));
            }
            void miss(std::uint32_t l, std::int64_t j) const
            {
                const std::int64_t v = j * stride + l;
                if (nearest) nearest[v] = NoSeed;
                for (std::int32_t* axis : {cx, cy, cz})
                    if (axis) axis[v] = -1;
            }
        };

        // Replaces each of `count` lines of length n by what `lines` makes of the winner of the
        // lower envelope of f(k) + w (j - k)^2, in place. Line l starts at block[l]; its sample j
        // is at block[j * stride + l].
        template <typename Lines, typename Entry>
        void EnvelopeBlock(std::uint32_t* block, std::int64_t stride, std::uint32_t n, std::uint32_t count, double w,
                           const double* halves, EDTLines::Envelopes<Entry>& e, const Lines& lines)
        {
            std::int64_t top[BlockLines];
            for (std::uint32_t l = 0; l < count; l++) top[l] = -1;
            Entry* const table = e.parabolas.get();
            const double last = static_cast<double>(n) - 1;
            for (std::uint32_t u = 0; u < n; u++)
            {
                if (u + PrefetchSteps < n) __builtin_prefetch(block + (u + PrefetchSteps) * stride, 1);
                const std::uint32_t* row = block + u * stride;
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::uint32_t v = row[l];
                    if (v == NoSeed) continue;
                    const double f = lines.height(l, v);
                    Entry* const line = table + l;
                    std::int64_t q = top[l];
                    // A seed's own voxel right after another's, whose parabola is on top: that one
                    // lies below this one up to u - 1 and this one is the lowest from u on.
                    if (f == 0 && q >= 0 && line[q * BlockLines].f == 0 &&
                        Lines::root(line[q * BlockLines].seed) + 1 == u) [[unlikely]]
                    {
                        line[(q + 1) * BlockLines] = Entry{f, lines.seed(v, u), u};
                        top[l] = q + 1;
                        continue;
                    }
                    // Drop the parabolas that the new one undercuts where they begin to be lowest.
                    while (q >= 0)
                    {
                        const Entry& p = line[q * BlockLines];
                        const double s = p.start;
                        const double old = s - Lines::root(p.seed), now = s - u;
                        if (p.f + w * (old * old) > f + w * (now * now))
                            q--;
                        else
                            break;
                    }
                    if (q < 0)
                    {
                        q = 0;
                        line[0] = Entry{f, lines.seed(v, u), 0};
                    }
                    else
                    {
                        // The new parabola is lowest from the first position after the crossing
                        // on; rounding may put the crossing a hair before the start of the one
                        // below it, which the clamp absorbs. A crossing past the line (or a NaN,
                        // which no finite spacing gives) adds nothing.
                        const Entry& p = line[q * BlockLines];
                        const std::uint32_t r = Lines::root(p.seed);
                        const double crossing = (f - p.f) * halves[u - r] + 0.5 * (r + u);
                        if (crossing < last)
                        {
                            const std::int64_t after = crossing < 0 ? 0 : static_cast<std::int64_t>(crossing) + 1;
                            const std::int64_t begin = std::max<std::int64_t>(after, std::int64_t(p.start) + 1);
                            if (begin < n)
                            {
                                q++;
                                line[q * BlockLines] = Entry{f, lines.seed(v, u), static_cast<std::uint32_t>(begin)};
                            }
                        }
                    }
                    top[l] = q;
                }
            }
            // Read the envelopes back from the right; a line without seeds gets `none`.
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
                        row[l] = lines.none;
                        if constexpr (requires { lines.miss(l, j); }) lines.miss(l, j);
                        continue;
                    }
                    const Entry& p = table[q * BlockLines + l];
                    row[l] = lines.emit(l, uj, p);
                    top[l] = q - (uj == p.start);
                }
            }
        }

        void CheckSpacing(const std::array<double, 3>& s, const std::array<unsigned int, 3>& res)
        {
            for (double side : s)
                if (!(side > 0) || !std::isfinite(side))
                    QUOR_ERROR("Quor::SpacedEDT", "Voxel spacing must be positive and finite: ", s[0], " ", s[1], " ",
                               s[2]);
            double diagonal2 = 0;
            bool normal = true;
            for (int a = 0; a < 3; a++)
            {
                const double side = res[a] * s[a];
                diagonal2 += side * side;
                normal = normal && s[a] * s[a] >= DBL_MIN;
            }
            if (!normal || !std::isfinite(diagonal2))
                QUOR_ERROR("Quor::SpacedEDT", "Voxel spacing out of range for squared distances in double: ", s[0], " ",
                           s[1], " ", s[2]);
        }

        // The bits of the float length of the grid's diagonal in physical units.
        std::uint32_t FarBits(const std::array<double, 3>& s, const std::array<unsigned int, 3>& res)
        {
            const double ax = res[0] * s[0], ay = res[1] * s[1], az = res[2] * s[2];
            return std::bit_cast<std::uint32_t>(static_cast<float>(std::sqrt(ax * ax + ay * ay + az * az)));
        }

        // The x and y passes of `count` whole slices of n0 x n1 samples: `out` takes the seeds
        // of each row, then the packed nearest seeds of each column. The slices are dealt out
        // round-robin: how much work a slice holds depends on where the seeds are. Lines of
        // length 1 still take their pass, which packs what they hold.
        void SlicePasses(const unsigned char* mask, std::uint32_t* out, std::uint32_t n0, std::uint32_t n1,
                         std::uint32_t count, double sx, double sy, Report& report)
        {
            const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;
            ParallelErrors errors;
            std::vector<Envelopes> table = MakeEnvelopeTable<Parabola>(n1);
            const std::vector<double> halves = MakeHalfReciprocals(n1, sy * sy);
            const auto progress = report.progress("Initial propagation", count);
#pragma omp parallel for schedule(static, 1)
            for (std::int64_t z = 0; z < count; z++)
            {
                std::uint32_t* slice = out + z * plane;
                const unsigned char* sliceFlags = mask + z * plane;
                for (std::int64_t y = 0; y < n1; y++) RowSeeds(sliceFlags + y * n0, slice + y * n0, n0);
                Envelopes& e = table[static_cast<std::size_t>(omp_get_thread_num())];
                const RunBlocks blocks(slice, n0);
                for (std::int64_t i = 0; i < blocks.count; i++)
                {
                    std::int64_t lo, hi;
                    blocks.range(i, n0, lo, hi);
                    const ColumnLines lines{static_cast<std::int32_t>(lo), sx};
                    EnvelopeBlock(slice + lo, n0, n1, static_cast<std::uint32_t>(hi - lo), sy * sy, halves.data(), e,
                                  lines);
                }
                errors.guard([&] { progress->advance(); });
            }
            errors.rethrow();
        }

        // The passes of SpacedEDT into the array of `storage` (see the header), and with
        // `nearest` (non-null only in the feature transform's instantiation) the seeds' indices.
        template <bool Features>
        RegularGrid<unsigned int, 3> SpacedPasses(const char* caller, const RegularGrid<unsigned char, 3>& mask,
                                                  const std::array<double, 3>& spacing, Report& report,
                                                  RegularGrid<unsigned int, 3>&& storage, std::uint32_t* nearest,
                                                  const std::array<std::int32_t*, 3>& coordinates = {})
        {
            const std::uint32_t n0 = mask.res[0], n1 = mask.res[1], n2 = mask.res[2];
            if (n0 > MaxEDTSide || n1 > MaxEDTSide || n2 > MaxEDTSide)
                QUOR_ERROR(caller, "Grid side exceeds ", MaxEDTSide, ": ", n0, " x ", n1, " x ", n2);
            if (Features && nearest && std::uint64_t(n0) * n1 * n2 >= 0xFFFFFFFFull)
                QUOR_ERROR(caller, "Seed indices need fewer than 2^32 - 1 voxels: ", n0, " x ", n1, " x ", n2);
            CheckSpacing(spacing, mask.res);
            const double sx = spacing[0], sy = spacing[1], sz = spacing[2];

            RegularGrid<unsigned int, 3> out = std::move(storage);
            if (!out.samples() || !out.reshape(mask.res))
            {
                out.resize(n0, n1, n2);
                out.adviseLargePages();
            }
            const bool empty = out.sampleCount() == 0;
            std::uint32_t* samples = out.samples();
            const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;

            // x, and then y within the same slice while the slice is still in cache.
            double t = Time();
            if (!empty) SlicePasses(mask.samples(), samples, n0, n1, n2, sx, sy, report);
            report.stage("Initial propagation: ", Time() - t, StageLevel::Detail);

            // z: the lines start at the samples of slice 0.
            t = Time();
            if (!empty)
            {
                using Entry = std::conditional_t<Features, WideParabola, Parabola>;
                using Lines = std::conditional_t<Features, FeatureDepthLines, DepthLines>;
                const std::vector<double> halves = MakeHalfReciprocals(n2, sz * sz);
                const std::uint32_t far = FarBits(spacing, mask.res);
                ColumnBlocks<Entry>(samples, plane, n2, report,
                                    [&](std::int64_t lo, std::int64_t hi, EDTLines::Envelopes<Entry>& e)
                                    {
                                        Lines lines;
                                        lines.sx = sx;
                                        lines.sy = sy;
                                        lines.sz = sz;
                                        lines.none = far;
                                        LineStarts(lo, hi, n0, lines.x, lines.y);
                                        if constexpr (Features)
                                        {
                                            lines.nearest = nearest ? nearest + lo : nullptr;
                                            lines.cx = coordinates[0] ? coordinates[0] + lo : nullptr;
                                            lines.cy = coordinates[1] ? coordinates[1] + lo : nullptr;
                                            lines.cz = coordinates[2] ? coordinates[2] + lo : nullptr;
                                            lines.stride = plane;
                                            lines.n0 = n0;
                                            lines.plane = static_cast<std::uint32_t>(plane);
                                        }
                                        EnvelopeBlock(samples + lo, plane, n2, static_cast<std::uint32_t>(hi - lo),
                                                      sz * sz, halves.data(), e, lines);
                                    });
            }
            report.stage("Remaining propagation: ", Time() - t, StageLevel::Detail);
            return out;
        }
    } // namespace

    RegularGrid<unsigned int, 3> SpacedFeatureEDT(const RegularGrid<unsigned char, 3>& mask,
                                                  const std::array<double, 3>& spacing, std::uint32_t* nearest,
                                                  Report& report)
    {
        return SpacedPasses<true>("Quor::SpacedFeatureEDT", mask, spacing, report, RegularGrid<unsigned int, 3>(),
                                  nearest);
    }

    RegularGrid<unsigned int, 3> SpacedFeatureEDT(const RegularGrid<unsigned char, 3>& mask,
                                                  const std::array<double, 3>& spacing,
                                                  const std::array<std::int32_t*, 3>& coordinates, Report& report)
    {
        return SpacedPasses<true>("Quor::SpacedFeatureEDT", mask, spacing, report, RegularGrid<unsigned int, 3>(),
                                  nullptr, coordinates);
    }

    RegularGrid<unsigned int, 3> SpacedEDT(const RegularGrid<unsigned char, 3>& mask,
                                           const std::array<double, 3>& spacing, Report& report)
    {
        return SpacedEDT(mask, spacing, report, RegularGrid<unsigned int, 3>());
    }

    RegularGrid<unsigned int, 3> SpacedEDT(const RegularGrid<unsigned char, 3>& mask,
                                           const std::array<double, 3>& spacing, Report& report,
                                           RegularGrid<unsigned int, 3>&& storage)
    {
        return SpacedPasses<false>("Quor::SpacedEDT", mask, spacing, report, std::move(storage), nullptr);
    }
} // namespace Quor

// The pieces of EDTPasses.h: the passes above over parts of the volume, with the far value and
// the coordinates of the whole volume, so that composed they give SpacedEDT's samples.
#include "lib/distance/EDTPasses.h"

namespace Quor::EDTPieces
{
    void CheckSpacedVolume(const VolumeRes& fullRes, const VoxelSpacing& spacing) { CheckSpacing(spacing, fullRes); }

    void SpacedSlicePasses(const VolumeRes& fullRes, const VoxelSpacing& spacing, const unsigned char* mask,
                           std::uint32_t* out, std::uint32_t count, Report& report)
    {
        if (std::int64_t(fullRes[0]) * fullRes[1] == 0 || count == 0) return;
        SlicePasses(mask, out, fullRes[0], fullRes[1], count, spacing[0], spacing[1], report);
    }

    void SpacedColumnPass(const VolumeRes& fullRes, const VoxelSpacing& spacing, std::uint32_t* block, std::uint32_t x0,
                          std::uint32_t nx, std::uint32_t y0, std::uint32_t ny, Report& report)
    {
        const std::uint32_t n2 = fullRes[2];
        const double sx = spacing[0], sy = spacing[1], sz = spacing[2];
        const std::int64_t plane = static_cast<std::int64_t>(nx) * ny;
        if (plane == 0 || n2 == 0) return;
        const std::vector<double> halves = MakeHalfReciprocals(n2, sz * sz);
        const std::uint32_t far = FarBits(spacing, fullRes);
        ColumnBlocks<Parabola>(block, plane, n2, report,
                               [&](std::int64_t lo, std::int64_t hi, Envelopes& e)
                               {
                                   DepthLines lines;
                                   lines.sx = sx;
                                   lines.sy = sy;
                                   lines.sz = sz;
                                   lines.none = far;
                                   LineStarts(lo, hi, nx, lines.x, lines.y, x0, y0);
                                   EnvelopeBlock(block + lo, plane, n2, static_cast<std::uint32_t>(hi - lo), sz * sz,
                                                 halves.data(), e, lines);
                               });
    }
} // namespace Quor::EDTPieces
