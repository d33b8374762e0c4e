// An output file written in place: its header first, then its samples, filled by the caller in
// any order (a computation that keeps its working values in the output's own sample area, as
// slicesdf does under a memory budget), and the file put in place once complete.
//
// The file is an AtomicFile (AtomicFile.h): until commit, the target's name holds what it held,
// and a failure or the object's end removes the temporary. Samples move with pread and pwrite on
// the temporary, so its pages never count in the process's resident memory.
#pragma once

#include <cstdint>
#include <string>

#include "lib/export/WriteGrid.h"
#include "lib/grid/AtomicFile.h"
#include "lib/grid/SampleArea.h"

namespace Quor
{
    class SampleAreaFile final : public SampleArea
    {
    public:
        // Opens the temporary, writes the header and sizes the file to the header and `count`
        // samples (reserved on the disk). Throws WriteGrid's reports when the file cannot be made
        // or sized; a target that is not a regular file (AtomicFile::direct) is refused too,
        // since its samples could not be read back.
        SampleAreaFile(const std::string& fileName, const RawSampleLayout& layout, std::uint64_t count);
        // Without commit, the temporary is removed.
        ~SampleAreaFile() override;
        SampleAreaFile(const SampleAreaFile&) = delete;
        SampleAreaFile& operator=(const SampleAreaFile&) = delete;

        void read(std::uint64_t first, std::uint32_t* out, std::size_t count) override;
        void write(std::uint64_t first, const std::uint32_t* values, std::size_t count) override;
        bool bigEndian() const override { return _bigEndian; }

        // Puts the file in place. Throws WriteGrid's report when that fails.
        void commit();

    private:
        AtomicFile _file;
        std::string _name;
        std::uint64_t _offset = 0;
        bool _bigEndian = false;
        int _fd = -1;
    };
} // namespace Quor
