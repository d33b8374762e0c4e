// Room for a grid's 4-byte samples in a file, read and written at any sample in any order: where
// a computation that does not fit in memory keeps its values (ScratchFile.h, or an output file's
// own samples: SampleAreaFile.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace Quor
{
    class SampleArea
    {
    public:
        virtual ~SampleArea() = default;
        // Samples [first, first + count), their bytes as stored. All or a thrown error; safe to
        // call from several threads at once on different samples.
        virtual void read(std::uint64_t first, std::uint32_t* out, std::size_t count) = 0;
        virtual void write(std::uint64_t first, const std::uint32_t* values, std::size_t count) = 0;
        // Whether the samples are to end up big-endian (the area itself moves bytes as they are).
        virtual bool bigEndian() const { return false; }
    };
} // namespace Quor
