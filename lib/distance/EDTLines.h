// The pieces that the separable distance engines (SquaredEDT.cpp, SpacedEDT.cpp and the
// multi-label ones) share: finding the seeds of a row, dealing lines out in blocks of neighbouring
// starts, one envelope table per worker, and the z pass's loop over the blocks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <omp.h>

#include "lib/core/ParallelErrors.h"
#include "lib/core/Report.h"

namespace Quor::EDTLines
{
    // Lines of the y and z passes handled together: BlockLines neighbouring lines start at
    // neighbouring samples, so one step along them reads and writes one 64-byte cache line
    // instead of one value per stride, and the independent work of the lines overlaps.
    constexpr unsigned int BlockLines = 16;
    // How many steps ahead along the lines a block asks for its samples. One step of the z
    // pass lies a whole slice away from the last, where no hardware prefetcher looks.
    constexpr std::uint32_t PrefetchSteps = 8;
    // Blocks of the z pass counted at once on the progress display, so that the workers
    // seldom touch its shared counter: a block of short lines takes well under a microsecond.
    constexpr std::int64_t ProgressBlocks = 64;

    // One worker's envelopes for a block of lines of length L: entry q of line l sits at
    // q * BlockLines + l. Left uninitialised: every entry is written before it is read, and
    // the pages of workers that get no lines are never touched.
    template <typename Entry>
    struct Envelopes
    {
        std::unique_ptr<Entry[]> parabolas;

        explicit Envelopes(std::size_t length) : parabolas(new Entry[length * BlockLines]) {}
    };

    // One entry for every worker that can run the next loop, whatever the processor count
    // says, so thread counts above it are safe. Allocated before the loop, so a failure is
    // an exception on the calling thread.
    template <typename Entry>
    std::vector<Envelopes<Entry>> MakeEnvelopeTable(std::size_t length)
    {
        const int workers = std::max({omp_get_num_procs(), omp_get_max_threads(), 1});
        std::vector<Envelopes<Entry>> table;
        table.reserve(static_cast<std::size_t>(workers));
        for (int w = 0; w < workers; w++) table.emplace_back(length);
        return table;
    }

    // The first seed at or after `from` in a row of n flags, or n when there is none. Eight
    // flags are tested at a time, which is what makes sparse rows cheap.
    inline std::uint32_t NextSeed(const unsigned char* mask, std::uint32_t from, std::uint32_t n)
    {
        std::uint32_t x = from;
        for (; x < n && (x & 7) != 0; x++)
            if (mask[x]) return x;
        for (; x + 8 <= n; x += 8)
        {
            std::uint64_t word;
            std::memcpy(&word, mask + x, sizeof(word));
            if (word)
            {
                for (;; x++)
                    if (mask[x]) return x;
            }
        }
        for (; x < n; x++)
            if (mask[x]) return x;
        return n;
    }

    // The first flag at or after `from` that is no seed, or n when seeds run to the end of the
    // row. Eight flags are tested at a time (a word has a zero byte exactly when the borrow of
    // subtracting one from each byte reaches a byte's top bit that was clear), which is what
    // makes rows full of seeds cheap.
    inline std::uint32_t NextGap(const unsigned char* mask, std::uint32_t from, std::uint32_t n)
    {
        constexpr std::uint64_t Ones = 0x0101010101010101ull, Tops = 0x8080808080808080ull;
        if (from < n && !mask[from]) return from; // the common case of a lone seed
        std::uint32_t x = from;
        for (; x + 8 <= n; x += 8)
        {
            std::uint64_t word;
            std::memcpy(&word, mask + x, sizeof(word));
            if ((word - Ones) & ~word & Tops) break;
        }
        for (; x < n; x++)
            if (!mask[x]) return x;
        return n;
    }

    // Blocks of BlockLines neighbouring line starts within one run of `width` consecutive
    // samples beginning at `base`, aligned to the memory of BlockLines samples so that a
    // block's step touches as few cache lines as it can.
    struct RunBlocks
    {
        std::int64_t lead, count;

        RunBlocks(const std::uint32_t* base, std::int64_t width)
        {
            const std::uintptr_t blockBytes = BlockLines * sizeof(std::uint32_t);
            const std::uintptr_t misalignment = reinterpret_cast<std::uintptr_t>(base) % blockBytes;
            lead = static_cast<std::int64_t>(misalignment / sizeof(std::uint32_t));
            count = (width + lead + BlockLines - 1) / BlockLines;
        }
        // The samples [lo, hi) of the run that block i covers.
        void range(std::int64_t i, std::int64_t width, std::int64_t& lo, std::int64_t& hi) const
        {
            lo = std::max<std::int64_t>(0, i * BlockLines - lead);
            hi = std::min<std::int64_t>(width, (i + 1) * BlockLines - lead);
        }
    };

    // Where the z pass's lines [lo, hi) start, in a plane of rows of `width` samples whose first
    // sample lies at (x0, y0): line lo + l at x[l], y[l].
    inline void LineStarts(std::int64_t lo, std::int64_t hi, std::int64_t width, std::int32_t* x, std::int32_t* y,
                           std::int64_t x0 = 0, std::int64_t y0 = 0)
    {
        for (std::int64_t l = 0; l < hi - lo; l++)
        {
            x[l] = static_cast<std::int32_t>(x0 + (lo + l) % width);
            y[l] = static_cast<std::int32_t>(y0 + (lo + l) / width);
        }
    }

    // The z pass's loop: the lines that start at the `plane` samples from `base` (each line's
    // samples `plane` apart), in blocks dealt out to the workers in order. body(lo, hi, e) runs
    // the lines [lo, hi) with the worker's own envelopes e, of `length` entries a line. Counts
    // blocks on the "Remaining propagation" meter; what the meter throws is caught in the
    // workers and thrown once the loop is over.
    template <typename Entry, typename Body>
    void ColumnBlocks(const std::uint32_t* base, std::int64_t plane, std::size_t length, Report& report, Body&& body)
    {
        ParallelErrors errors;
        std::vector<Envelopes<Entry>> table = MakeEnvelopeTable<Entry>(length);
        const RunBlocks blocks(base, plane);
        const auto progress = report.progress("Remaining propagation", static_cast<std::uint64_t>(blocks.count));
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < blocks.count; i++)
        {
            if (i % ProgressBlocks == ProgressBlocks - 1) errors.guard([&] { progress->advance(ProgressBlocks); });
            std::int64_t lo, hi;
            blocks.range(i, plane, lo, hi);
            body(lo, hi, table[static_cast<std::size_t>(omp_get_thread_num())]);
        }
        errors.rethrow();
    }
} // namespace Quor::EDTLines
