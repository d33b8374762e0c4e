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
        // samples, so one block reads and writes BlockLines consecutive values per step along its
        // lines instead of one value per stride, and the envelopes of its lines are built side
        // by side, which lets their independent work overlap.
        constexpr unsigned int BlockLines = 8;

        // One worker's envelopes for a block of lines of length L. Entry q of line l sits at
        // q * BlockLines + l: the root k of a parabola, its value f(k), and the first position at
        // which it is the lowest. Left uninitialised: every entry is written before it is read,
        // and the pages of workers that get no lines are never touched.
        struct Envelopes
        {
            std::unique_ptr<std::uint32_t[]> roots, values, starts;

            explicit Envelopes(std::size_t length)
                : roots(new std::uint32_t[length * BlockLines]), values(new std::uint32_t[length * BlockLines]),
                  starts(new std::uint32_t[length * BlockLines])
            {
            }
        };

        // One entry for every worker that can run the next loop, whatever the processor count
        // says, so thread counts above it are safe. Allocated before the loop, so a failure is
        // an exception on the calling thread.
        std::vector<Envelopes> MakeEnvelopeTable(std::size_t length)
        {
            const int workers = std::max({omp_get_num_procs(), omp_get_max_threads(), 1});
            std::vector<Envelopes> table;
            table.reserve(static_cast<std::size_t>(workers));
            for (int w = 0; w < workers; w++) table.emplace_back(length);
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

        // Replaces each of `count` lines of length n by min over k of f(k) + (j - k)^2, in place.
        // Line l starts at block[l]; its sample j is at block[j * stride + l].
        void EnvelopeBlock(std::uint32_t* block, std::int64_t stride, std::uint32_t n, std::uint32_t count,
                           std::uint32_t far, Envelopes& e)
        {
            std::int64_t top[BlockLines];
            for (std::uint32_t l = 0; l < count; l++) top[l] = -1;
            for (std::uint32_t u = 0; u < n; u++)
            {
                const std::uint32_t* row = block + u * stride;
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::int64_t g = row[l];
                    if (g == far) continue;
                    std::uint32_t* roots = e.roots.get() + l;
                    std::uint32_t* values = e.values.get() + l;
                    std::uint32_t* starts = e.starts.get() + l;
                    std::int64_t q = top[l];
                    // Drop the parabolas that the new one undercuts where they begin to be lowest.
                    while (q >= 0)
                    {
                        const std::int64_t at = q * BlockLines;
                        const std::int64_t start = starts[at];
                        const std::int64_t dr = start - roots[at], du = start - u;
                        if (values[at] + dr * dr > g + du * du)
                            q--;
                        else
                            break;
                    }
                    if (q < 0)
                    {
                        q = 0;
                        roots[0] = u;
                        values[0] = static_cast<std::uint32_t>(g);
                        starts[0] = 0;
                    }
                    else
                    {
                        // The last position where the top parabola is still at most the new one.
                        // The numerator is not negative: the top is not above the new one at its
                        // start, which is at least 0.
                        const std::int64_t at = q * BlockLines;
                        const std::int64_t r = roots[at];
                        const std::int64_t numerator = static_cast<std::int64_t>(u) * u - r * r + g - values[at];
                        const std::int64_t begin = 1 + numerator / (2 * (static_cast<std::int64_t>(u) - r));
                        if (begin < n)
                        {
                            q++;
                            roots[q * BlockLines] = u;
                            values[q * BlockLines] = static_cast<std::uint32_t>(g);
                            starts[q * BlockLines] = static_cast<std::uint32_t>(begin);
                        }
                    }
                    top[l] = q;
                }
            }
            // Read the envelopes back from the right; a line without finite samples keeps the
            // far value.
            for (std::int64_t j = static_cast<std::int64_t>(n) - 1; j >= 0; j--)
            {
                std::uint32_t* row = block + j * stride;
                for (std::uint32_t l = 0; l < count; l++)
                {
                    const std::int64_t q = top[l];
                    if (q < 0) continue;
                    const std::int64_t at = q * BlockLines + l;
                    const std::int64_t d = j - e.roots[at];
                    row[l] = static_cast<std::uint32_t>(e.values[at] + d * d);
                    if (j == e.starts[at]) top[l] = q - 1;
                }
            }
        }

        // The envelope pass over lines of length n whose sample j lies j * stride after their
        // start. The starts come in `segments` runs of `width` consecutive samples, run k
        // beginning at out + k * segmentStride. Each run is cut into blocks aligned to the
        // memory of BlockLines samples, so a block's step touches as few cache lines as it can.
        void LinePass(std::uint32_t* out, std::uint32_t n, std::int64_t stride, std::int64_t segments,
                      std::int64_t segmentStride, std::int64_t width, std::uint32_t far)
        {
            std::vector<Envelopes> table = MakeEnvelopeTable(n);
            const std::int64_t perSegment = (width + BlockLines - 1) / BlockLines + 1;
            const std::int64_t blocks = segments * perSegment;
            const std::uintptr_t blockBytes = BlockLines * sizeof(std::uint32_t);
#pragma omp parallel for schedule(static)
            for (std::int64_t b = 0; b < blocks; b++)
            {
                std::uint32_t* base = out + (b / perSegment) * segmentStride;
                const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(base) % blockBytes;
                const std::int64_t lead = static_cast<std::int64_t>(misalignment / sizeof(std::uint32_t));
                const std::int64_t i = b % perSegment;
                const std::int64_t lo = std::max<std::int64_t>(0, i * BlockLines - lead);
                const std::int64_t hi = std::min<std::int64_t>(width, (i + 1) * BlockLines - lead);
                if (hi <= lo) continue;
                Envelopes& e = table[static_cast<std::size_t>(omp_get_thread_num())];
                EnvelopeBlock(base + lo, stride, n, static_cast<std::uint32_t>(hi - lo), far, e);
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
            // A line of length 1 keeps its value, so such a pass is skipped.
            // y: the lines of slice z start at the n0 samples of its row 0.
            if (n1 > 1) LinePass(samples, n1, n0, n2, plane, n0, far);
            // z: the lines start at the samples of slice 0.
            if (n2 > 1) LinePass(samples, n2, plane, 1, 0, plane, far);
        }
        if (verbose) std::cout << "Remaining propagation: " << Time() - t << "(s)" << std::endl;
        return out;
    }
} // namespace Quor
