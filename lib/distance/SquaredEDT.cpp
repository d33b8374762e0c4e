#include "SquaredEDT.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <vector>

#include <omp.h>

#include "lib/Messages.h"
#include "lib/Timer.h"

// The transform is separable. The x pass gives every voxel the squared distance to the nearest
// seed of its own row. The y pass and then the z pass replace each line f by
//     F(j) = min over k of f(k) + (j - k)^2,
// which is the lower envelope of the parabolas rooted at the line's samples. The envelope is built
// in one left-to-right sweep and read back in one right-to-left sweep, so each line costs time
// linear in its length. Integer arithmetic keeps the result exact, and since the minimum is unique
// the numbers do not depend on how ties are broken or how lines are shared among workers.
//
// Samples still at the far value stand for "no seed in this line so far" and are left out of the
// envelope: any finite candidate is a real squared distance, which is below the far value, and a
// line without finite samples keeps the far value.

namespace Quor
{
    namespace
    {
        // Lines of the y and z passes handled together. Neighbouring lines start at neighbouring
        // samples, so the gather and the scatter move BlockLines consecutive values per step along
        // the line instead of one value per stride.
        constexpr unsigned int BlockLines = 32;

        // One worker's scratch for lines of length L: the block of lines, transposed so that each
        // line is contiguous, and the envelope (parabola roots, their values, where each starts).
        // The arrays are left uninitialised: every value is written before it is read, and
        // the pages of workers that get no lines are never touched.
        struct LineScratch
        {
            std::unique_ptr<std::uint32_t[]> lines, roots, values, starts;

            explicit LineScratch(std::size_t length)
                : lines(new std::uint32_t[length * BlockLines]), roots(new std::uint32_t[length]),
                  values(new std::uint32_t[length]), starts(new std::uint32_t[length])
            {
            }
        };

        // One scratch entry for every worker that can run the next loop, whatever the processor
        // count says, so thread counts above it are safe.
        std::vector<LineScratch> MakeScratchTable(std::size_t length)
        {
            const int workers = std::max(omp_get_num_procs(), omp_get_max_threads());
            std::vector<LineScratch> table;
            table.reserve(static_cast<std::size_t>(std::max(workers, 1)));
            for (int w = 0; w < std::max(workers, 1); w++) table.emplace_back(length);
            return table;
        }

        // The x pass of one row of n samples: distance to the nearest seed in the row, squared, or
        // the far value when the row holds no seed.
        void RowPass(const unsigned char* mask, std::uint32_t* out, std::uint32_t n, std::uint32_t far)
        {
            bool seen = false;
            std::uint32_t d = 0;
            for (std::uint32_t x = 0; x < n; x++)
            {
                if (mask[x])
                {
                    out[x] = 0;
                    seen = true;
                    d = 0;
                }
                else if (seen)
                {
                    d++;
                    out[x] = d * d;
                }
                else
                    out[x] = far;
            }
            if (!seen) return;
            seen = false;
            d = 0;
            for (std::uint32_t x = n; x-- > 0;)
            {
                if (mask[x])
                {
                    seen = true;
                    d = 0;
                }
                else if (seen)
                {
                    d++;
                    if (d * d < out[x]) out[x] = d * d;
                }
            }
        }

        // Replaces line[0..n) by min over k of line[k] + (j - k)^2, in place. The envelope keeps
        // the root k and value line[k] of each parabola that is lowest somewhere, and the first
        // position at which it is lowest.
        void EnvelopePass(std::uint32_t* line, std::uint32_t n, std::uint32_t far, LineScratch& s)
        {
            std::uint32_t* roots = s.roots.get();
            std::uint32_t* values = s.values.get();
            std::uint32_t* starts = s.starts.get();
            std::int64_t top = -1;
            for (std::uint32_t u = 0; u < n; u++)
            {
                const std::int64_t g = line[u];
                if (g == far) continue;
                // Drop the parabolas that the new one undercuts where they begin to be lowest.
                while (top >= 0)
                {
                    const std::int64_t start = starts[top];
                    const std::int64_t dr = start - roots[top], du = start - u;
                    if (values[top] + dr * dr > g + du * du)
                        top--;
                    else
                        break;
                }
                if (top < 0)
                {
                    top = 0;
                    roots[0] = u;
                    values[0] = static_cast<std::uint32_t>(g);
                    starts[0] = 0;
                    continue;
                }
                // Last position where the top parabola is still at most the new one. Here the
                // numerator is not negative, since the top is not above the new one at its start.
                const std::int64_t r = roots[top];
                const std::int64_t numerator = static_cast<std::int64_t>(u) * u - r * r + g - values[top];
                const std::int64_t begin = 1 + numerator / (2 * (static_cast<std::int64_t>(u) - r));
                if (begin < n)
                {
                    top++;
                    roots[top] = u;
                    values[top] = static_cast<std::uint32_t>(g);
                    starts[top] = static_cast<std::uint32_t>(begin);
                }
            }
            if (top < 0) return; // no finite sample: the line keeps the far value
            for (std::int64_t j = static_cast<std::int64_t>(n) - 1; j >= 0; j--)
            {
                const std::int64_t d = j - roots[top];
                line[j] = static_cast<std::uint32_t>(values[top] + d * d);
                if (j == starts[top]) top--;
            }
        }

        // The envelope pass over `blockCount` blocks of lines of length n, sample j of a line at
        // its start plus j * stride. Block b holds the lines starting at first(b) + 0, 1, ...,
        // count(b) - 1.
        template <typename BlockFirst, typename BlockSize>
        void LinePass(std::uint32_t* out, std::uint32_t n, std::int64_t stride, std::int64_t blockCount,
                      std::uint32_t far, BlockFirst first, BlockSize size)
        {
            std::vector<LineScratch> table = MakeScratchTable(n);
#pragma omp parallel for schedule(static)
            for (std::int64_t b = 0; b < blockCount; b++)
            {
                LineScratch& s = table[static_cast<std::size_t>(omp_get_thread_num())];
                std::uint32_t* block = out + first(b);
                const std::uint32_t count = size(b);
                std::uint32_t* lines = s.lines.get();
                for (std::uint32_t j = 0; j < n; j++)
                {
                    const std::uint32_t* src = block + j * stride;
                    for (std::uint32_t l = 0; l < count; l++) lines[static_cast<std::size_t>(l) * n + j] = src[l];
                }
                for (std::uint32_t l = 0; l < count; l++) EnvelopePass(lines + static_cast<std::size_t>(l) * n, n, far, s);
                for (std::uint32_t j = 0; j < n; j++)
                {
                    std::uint32_t* dst = block + j * stride;
                    for (std::uint32_t l = 0; l < count; l++) dst[l] = lines[static_cast<std::size_t>(l) * n + j];
                }
            }
        }
    } // namespace

    RegularGrid<unsigned int, 3> SquaredEDT(const RegularGrid<unsigned char, 3>& mask, bool verbose)
    {
        const std::uint32_t n0 = mask.res[0], n1 = mask.res[1], n2 = mask.res[2];
        if (n0 > MaxEDTSide || n1 > MaxEDTSide || n2 > MaxEDTSide)
            QUOR_ERROR("Quor::SquaredEDT", "Grid side exceeds ", MaxEDTSide, ": ", n0, " x ", n1, " x ", n2);
        const std::uint32_t far = n0 * n0 + n1 * n1 + n2 * n2;

        RegularGrid<unsigned int, 3> out;
        out.resize(n0, n1, n2);
        const bool empty = out.sampleCount() == 0;
        std::uint32_t* samples = out.samples();
        const std::int64_t plane = static_cast<std::int64_t>(n0) * n1;

        double t = Time();
        if (!empty)
        {
            const unsigned char* flags = mask.samples();
            const std::int64_t rows = static_cast<std::int64_t>(n1) * n2;
#pragma omp parallel for schedule(static)
            for (std::int64_t r = 0; r < rows; r++) RowPass(flags + r * n0, samples + r * n0, n0, far);
        }
        if (verbose) std::cout << "Initial propagation: " << Time() - t << "(s)" << std::endl;

        t = Time();
        if (!empty)
        {
            // y: lines at (x, z) with stride n0, blocks of neighbouring x within one slice.
            const std::int64_t xBlocks = (n0 + BlockLines - 1) / BlockLines;
            LinePass(
                samples, n1, n0, xBlocks * n2, far,
                [&](std::int64_t b) { return (b / xBlocks) * plane + (b % xBlocks) * BlockLines; },
                [&](std::int64_t b)
                { return std::min<std::uint32_t>(BlockLines, n0 - static_cast<std::uint32_t>(b % xBlocks) * BlockLines); });
            // z: lines at (x, y) with stride n0 * n1, blocks of neighbouring samples of a slice.
            const std::int64_t planeBlocks = (plane + BlockLines - 1) / BlockLines;
            LinePass(
                samples, n2, plane, planeBlocks, far, [&](std::int64_t b) { return b * BlockLines; },
                [&](std::int64_t b)
                { return static_cast<std::uint32_t>(std::min<std::int64_t>(BlockLines, plane - b * BlockLines)); });
        }
        if (verbose) std::cout << "Remaining propagation: " << Time() - t << "(s)" << std::endl;
        return out;
    }
} // namespace Quor
