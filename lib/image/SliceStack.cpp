/*
 * Reads a list of image files, one slice each, into colour labels laid out slice after slice,
 * decoding on OpenMP workers. Both ways in, the whole volume and a range at a time, go through
 * ReadSlice, which turns a failure into data in the slice's own record. The first slice is decoded
 * alone, because its size fixes where the others go. After the parallel loop the calling thread
 * walks the records in slice order, telling notes and rethrowing the first failure it meets.
 */
#include "lib/image/SliceStack.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/core/PhysicalMemory.h"
#include "lib/image/Image.h"

namespace Quor
{
    namespace
    {
        // A reader's notes, kept so that they reach the caller's report in slice order whatever
        // order the workers read the slices in.
        class NoteList final : public Report
        {
        public:
            std::vector<std::string> lines;
            void note(std::string_view line) override { lines.emplace_back(line); }
        };

        // What the reading of one slice leaves behind. A single worker writes each record, so the
        // loops need no lock, and the calling thread looks at it once the parallel loop has ended.
        struct Slice
        {
            std::unique_ptr<unsigned int[]> labels;
            unsigned int width = 0, height = 0;
            NoteList notes;
            std::exception_ptr failure;
        };

        // Stores an exception instead of letting it pass, since one that left an OpenMP loop body
        // would end the program. Callers must look at slice.failure before they use the labels or
        // the size.
        void ReadSlice(const std::string& name, unsigned int z, unsigned int depth, Slice& slice)
        {
            try
            {
                slice.labels = ImageReader::ReadLabels(name, slice.width, slice.height, slice.notes);
            }
            catch (const Exception& e)
            {
                // z counts from 0 while depth is the total, so the last of 10 slices is told as
                // "slice 9 of 10".
                slice.failure =
                    std::make_exception_ptr(Exception::Text(std::string(e.what()) + " (slice " + std::to_string(z) +
                                                            " of " + std::to_string(depth) + ": " + name + ")"));
            }
            catch (...)
            {
                slice.failure = std::current_exception();
            }
        }
    } // namespace

    RegularGrid<unsigned int, 3> StackSlices(const std::vector<std::string>& imageNames, Report& report,
                                             std::uint64_t peakBytesPerVoxel)
    {
        RegularGrid<unsigned int, 3> labels;
        const unsigned int depth = static_cast<unsigned int>(imageNames.size());
        const std::unique_ptr<ProgressMeter> progress = report.progress("Reading slices", depth);
        if (depth == 0) return labels;

        // The first slice gives the volume's size, so the volume is allocated (or refused) once.
        Slice first;
        ReadSlice(imageNames[0], 0, depth, first);
        for (const std::string& line : first.notes.lines) report.note(line);
        if (first.failure) std::rethrow_exception(first.failure);
        const unsigned int width = first.width, height = first.height;
        // Zero means the caller gave no peak, and the check is skipped. It has to come before the
        // resize, which would already claim the memory.
        if (peakBytesPerVoxel)
            RequireFitsInMemory(GridBytes(width, height, depth, peakBytesPerVoxel), VolumeJob(width, height, depth));
        labels.resize(width, height, depth);
        labels.adviseLargePages();
        const std::size_t plane = static_cast<std::size_t>(width) * height;
        std::memcpy(labels.samples(), first.labels.get(), plane * sizeof(unsigned int));
        first.labels.reset();
        progress->advance();

        // The others are decoded on the workers, each straight into its place. What a slice says
        // (its notes, its failure) is kept and told in slice order afterwards, so that the report
        // and the error are those of a reading one slice after another: the first failing slice's.
        // A meter that throws (a caller's interruption) stops the reading of the slices not yet
        // begun.
        std::vector<Slice> slices(depth);
        const std::int64_t count = depth;
        std::atomic<bool> stopped{false};
#pragma omp parallel for schedule(dynamic, 1)
        for (std::int64_t z = 1; z < count; z++)
        {
            Slice& slice = slices[static_cast<std::size_t>(z)];
            // Preset to the expected size, so that a slice skipped after an interruption passes
            // the size check below and raises no false mismatch.
            slice.width = width, slice.height = height;
            // Relaxed order is enough: the flag guards no other data, and a worker that sees it
            // late only reads more than needed.
            if (stopped.load(std::memory_order_relaxed)) continue;
            ReadSlice(imageNames[static_cast<std::size_t>(z)], static_cast<unsigned int>(z), depth, slice);
            // Checked before the copy, because a slice of another size would not fit its place.
            // With 4 x 3 pixels the plane is 12 labels, and slice 2 fills labels 24 to 35.
            if (!slice.failure && slice.width == width && slice.height == height)
                std::memcpy(labels.samples() + static_cast<std::size_t>(z) * plane, slice.labels.get(),
                            plane * sizeof(unsigned int));
            slice.labels.reset();
            try
            {
                progress->advance();
            }
            catch (...)
            {
                // A read failure of the same slice takes precedence over the meter's exception.
                if (!slice.failure) slice.failure = std::current_exception();
                stopped.store(true, std::memory_order_relaxed);
            }
        }
        // Notes go out before the failure of the same slice; those of slices after the first
        // failure are dropped, as a sequential reading would not have reached them.
        for (unsigned int z = 1; z < depth; z++)
        {
            const Slice& slice = slices[z];
            for (const std::string& line : slice.notes.lines) report.note(line);
            if (slice.failure) std::rethrow_exception(slice.failure);
            if (slice.width != width || slice.height != height)
                // "main" is the function this report has always named; the text stays as it was.
                QUOR_ERROR("main", "Image[", z, "] resolution doesn't match: ( ", slice.width, " , ", slice.height,
                           " ) != ( ", width, " , ", height, " )");
        }
        return labels;
    }

    SliceRangeReader::SliceRangeReader(std::vector<std::string> imageNames, Report& report)
        : _names(std::move(imageNames)), _report(report)
    {
        if (_names.empty()) QUOR_ERROR("Quor::SliceRangeReader", "The list names no slices");
        Slice first;
        ReadSlice(_names[0], 0, depth(), first);
        for (const std::string& line : first.notes.lines) _report.note(line);
        if (first.failure) std::rethrow_exception(first.failure);
        _width = first.width, _height = first.height;
        _first = std::move(first.labels);
    }

    SliceRangeReader::~SliceRangeReader() = default;

    std::uint64_t SliceRangeReader::workingBytes() const
    {
        const std::uint64_t workers = static_cast<std::uint64_t>(std::max(omp_get_max_threads(), 1));
        // One slice for each worker and one for the first slice kept from the constructor: 4
        // workers on 1000 x 1000 pixels give 5 * 4,000,000 = 20,000,000 bytes.
        return (workers + 1) * std::uint64_t(_width) * _height * sizeof(unsigned int);
    }

    void SliceRangeReader::read(unsigned int first, unsigned int count, unsigned int* out)
    {
        // Added in 64 bits so that a large sum cannot wrap round and pass the check. For 10
        // slices, first 8 with count 2 passes and count 3 is refused.
        if (std::uint64_t(first) + count > depth())
            QUOR_ERROR("Quor::SliceRangeReader", "Slices ", first, " to ", std::uint64_t(first) + count,
                       " of a list of ", depth());
        const std::size_t plane = static_cast<std::size_t>(_width) * _height;
        std::vector<Slice> slices(count);
        const std::int64_t n = count;
#pragma omp parallel for schedule(dynamic, 1)
        for (std::int64_t i = 0; i < n; i++)
        {
            Slice& slice = slices[static_cast<std::size_t>(i)];
            const unsigned int z = first + static_cast<unsigned int>(i);
            slice.width = _width, slice.height = _height;
            // z is 0 only when i is 0, so the kept labels go to the start of out. The preset size
            // lets this record pass the check below.
            if (z == 0 && _first)
            {
                std::memcpy(out, _first.get(), plane * sizeof(unsigned int));
                continue;
            }
            ReadSlice(_names[z], z, depth(), slice);
            if (!slice.failure && slice.width == _width && slice.height == _height)
                std::memcpy(out + static_cast<std::size_t>(i) * plane, slice.labels.get(),
                            plane * sizeof(unsigned int));
            slice.labels.reset();
        }
        // Released after the parallel loop, when no worker can be reading it. Asking for slice 0
        // again decodes its file anew.
        if (first == 0 && count > 0) _first.reset();
        for (unsigned int i = 0; i < count; i++)
        {
            const Slice& slice = slices[i];
            for (const std::string& line : slice.notes.lines) _report.note(line);
            if (slice.failure) std::rethrow_exception(slice.failure);
            if (slice.width != _width || slice.height != _height)
                QUOR_ERROR("main", "Image[", first + i, "] resolution doesn't match: ( ", slice.width, " , ",
                           slice.height, " ) != ( ", _width, " , ", _height, " )");
        }
    }
} // namespace Quor
