#include "lib/distance/TriangleEDT.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/core/Timer.h"
#include "lib/distance/EDTLines.h"
#include "lib/distance/SquaredEDT.h"

// The passes are SquaredEDT's (see there for the envelopes and why their integers are exact),
// with a carried value beside each square: after the x pass the index of the row's nearest seed,
// then whatever the winning parabola's root carried. A root's value is read when its parabola
// enters the envelope and written back at every sample the parabola wins, so the y and z passes
// pick the same seeds as the feature transform's, whose ties they break the same way (the
// earlier root of two that tie). Carrying the index instead of a position spares the lookup of
// each seed's triangle afterwards.

namespace Quor
{
    namespace
    {
        using EDTLines::BlockLines;
        using EDTLines::MakeEnvelopeTable;
        using EDTLines::PrefetchSteps;
        using EDTLines::ProgressBlocks;
        using EDTLines::RunBlocks;

        struct Parabola
        {
            std::uint32_t root, key, start;
            std::int32_t carried;
        };

        using Envelopes = EDTLines::Envelopes<Parabola>;

        std::vector<double> MakeHalfReciprocals(std::uint32_t n)
        {
            std::vector<double> halves(std::max<std::uint32_t>(n, 1));
            for (std::uint32_t d = 1; d < n; d++) halves[d] = 0.5 / d;
            return halves;
        }

        // floor((key - k) / (2 (u - r))) + 1, exactly: see SquaredEDT.cpp.
        std::int64_t FirstLowest(std::uint32_t u, std::uint32_t key, const Parabola& p, const double* halves)
        {
            const double q = static_cast<double>(key - p.key) * halves[u - p.root] + 0x1p-18;
            return 1 + static_cast<std::int64_t>(q);
        }

        // The first seed (an index other than -1) at or after `from` in a row of n, or n. Two
        // samples are tested at a time: a word of two empty samples has every bit set.
        std::uint32_t NextSeed(const std::int32_t* row, std::uint32_t from, std::uint32_t n)
        {
            std::uint32_t x = from;
            if (x < n && (x & 1) != 0)
            {
                if (row[x] != -1) return x;
                x++;
            }
            for (; x + 4 <= n; x += 4)
            {
                std::uint64_t words[2];
                std::memcpy(words, row + x, sizeof(words));
                if ((words[0] & words[1]) != ~std::uint64_t(0))
                {
                    for (;; x++)
                        if (row[x] != -1) return x;
                }
            }
            for (; x < n; x++)
                if (row[x] != -1) return x;
            return n;
        }

        // The x pass of one row: the squared distance to the row's nearest seed (the left one of
        // two equally near) into `out`, and that seed's index over the row's own samples; the far
        // value where the row holds no seed, whose samples stay -1.
        void RowPass(std::int32_t* row, std::uint32_t* out, std::uint32_t n, std::uint32_t far)
        {
            std::uint32_t seed = NextSeed(row, 0, n);
            if (seed == n)
            {
                std::fill(out, out + n, far);
                return;
            }
            const std::int32_t first = row[seed];
            for (std::uint32_t x = 0; x < seed; x++)
            {
                out[x] = (seed - x) * (seed - x);
                row[x] = first;
            }
            for (;;)
            {
                out[seed] = 0;
                const std::int32_t here = row[seed];
                const std::uint32_t next = NextSeed(row, seed + 1, n);
                if (next == n)
                {
                    for (std::uint32_t x = seed + 1; x < n; x++)
                    {
                        out[x] = (x - seed) * (x - seed);
                        row[x] = here;
                    }
                    return;
                }
                const std::int32_t there = row[next];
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

        // SquaredEDT's envelope of a block of `count` lines with the carried values of `carry`,
        // laid out like the squares of `block`.
        void EnvelopeBlock(std::uint32_t* block, std::int32_t* carry, std::int64_t stride, std::uint32_t n,
                           std::uint32_t count, std::uint32_t far, const double* halves, Envelopes& e)
        {
            std::int64_t top[BlockLines];
            for (std::uint32_t l = 0; l < count; l++) top[l] = -1;
            Parabola* const table = e.parabolas.get();
            for (std::uint32_t u = 0; u < n; u++)
            {
                if (u + PrefetchSteps < n)
                {
                    __builtin_prefetch(block + (u + PrefetchSteps) * stride, 1);
                    __builtin_prefetch(carry + (u + PrefetchSteps) * stride, 1);
                }
                const std::uint32_t* row = block + u * stride;
                const std::int32_t* carried = carry + u * stride;
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::uint32_t g = row[l];
                    if (g == far) continue;
                    const std::uint32_t key = u * u + g;
                    Parabola* const line = table + l;
                    std::int64_t q = top[l];
                    while (q >= 0)
                    {
                        const Parabola& p = line[q * BlockLines];
                        const std::uint32_t s = p.start;
                        if (p.key + s * (s - 2 * p.root) > key + s * (s - 2 * u))
                            q--;
                        else
                            break;
                    }
                    if (q < 0)
                    {
                        q = 0;
                        line[0] = Parabola{u, key, 0, carried[l]};
                    }
                    else
                    {
                        const std::int64_t begin = FirstLowest(u, key, line[q * BlockLines], halves);
                        if (begin < n)
                        {
                            q++;
                            line[q * BlockLines] = Parabola{u, key, static_cast<std::uint32_t>(begin), carried[l]};
                        }
                    }
                    top[l] = q;
                }
            }
            for (std::int64_t j = static_cast<std::int64_t>(n) - 1; j >= 0; j--)
            {
                if (j >= static_cast<std::int64_t>(PrefetchSteps))
                {
                    __builtin_prefetch(block + (j - PrefetchSteps) * stride, 1);
                    __builtin_prefetch(carry + (j - PrefetchSteps) * stride, 1);
                }
                std::uint32_t* row = block + j * stride;
                std::int32_t* carried = carry + j * stride;
                const std::uint32_t uj = static_cast<std::uint32_t>(j);
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::int64_t q = top[l];
                    if (q < 0) continue;
                    const Parabola& p = table[q * BlockLines + l];
                    row[l] = p.key + uj * (uj - 2 * p.root);
                    carried[l] = p.carried;
                    top[l] = q - (uj == p.start);
                }
            }
        }
    } // namespace

    RegularGrid<unsigned int, 3> SquaredTriangleEDT(RegularGrid<int, 3>& triangles, Report& report)
    {
        const char* const function = "Quor::SquaredTriangleEDT";
        const std::uint32_t n0 = triangles.res[0], n1 = triangles.res[1], n2 = triangles.res[2];
        if (n0 > MaxEDTSide || n1 > MaxEDTSide || n2 > MaxEDTSide)
            QUOR_ERROR(function, "Grid side exceeds ", MaxEDTSide, ": ", n0, " x ", n1, " x ", n2);
        const std::uint32_t far = n0 * n0 + n1 * n1 + n2 * n2;

        RegularGrid<unsigned int, 3> out;
        out.resize(n0, n1, n2);
        out.adviseLargePages();
        const bool empty = out.sampleCount() == 0;
        std::uint32_t* samples = out.samples();
        std::int32_t* carry = triangles.samples();
        const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;
        ParallelErrors errors;

        // x, and then y within the same slice while the slice is still in cache.
        double t = Time();
        if (!empty)
        {
            std::vector<Envelopes> table = MakeEnvelopeTable<Parabola>(n1 > 1 ? n1 : 0);
            const std::vector<double> halves = MakeHalfReciprocals(n1);
            const auto progress = report.progress("Initial propagation", n2);
#pragma omp parallel for schedule(static, 1)
            for (std::int64_t z = 0; z < n2; z++)
            {
                std::uint32_t* slice = samples + z * plane;
                std::int32_t* carried = carry + z * plane;
                for (std::int64_t y = 0; y < n1; y++) RowPass(carried + y * n0, slice + y * n0, n0, far);
                if (n1 > 1)
                {
                    Envelopes& e = table[static_cast<std::size_t>(omp_get_thread_num())];
                    const RunBlocks blocks(slice, n0);
                    for (std::int64_t i = 0; i < blocks.count; i++)
                    {
                        std::int64_t lo, hi;
                        blocks.range(i, n0, lo, hi);
                        EnvelopeBlock(slice + lo, carried + lo, n0, n1, static_cast<std::uint32_t>(hi - lo), far,
                                      halves.data(), e);
                    }
                }
                errors.guard([&] { progress->advance(); });
            }
            errors.rethrow();
        }
        report.stage("Initial propagation: ", Time() - t, StageLevel::Detail);

        // z: the lines start at the samples of slice 0.
        t = Time();
        if (!empty && n2 > 1)
        {
            std::vector<Envelopes> table = MakeEnvelopeTable<Parabola>(n2);
            const std::vector<double> halves = MakeHalfReciprocals(n2);
            const RunBlocks blocks(samples, plane);
            const auto progress = report.progress("Remaining propagation", static_cast<std::uint64_t>(blocks.count));
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < blocks.count; i++)
            {
                if (i % ProgressBlocks == ProgressBlocks - 1) errors.guard([&] { progress->advance(ProgressBlocks); });
                std::int64_t lo, hi;
                blocks.range(i, plane, lo, hi);
                Envelopes& e = table[static_cast<std::size_t>(omp_get_thread_num())];
                EnvelopeBlock(samples + lo, carry + lo, plane, n2, static_cast<std::uint32_t>(hi - lo), far,
                              halves.data(), e);
            }
            errors.rethrow();
        }
        report.stage("Remaining propagation: ", Time() - t, StageLevel::Detail);
        return out;
    }
} // namespace Quor
