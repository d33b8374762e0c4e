// A file of working data that has no name: made in a folder (beside an output, on the disk that
// will hold it) and gone from the folder from the start, so that nothing is left behind however
// the program ends, a kill included; its blocks go back to the disk when it is closed.
//
// Data move with pread and pwrite, so that none of the file's pages count in the process's
// resident memory (the kernel's page cache holds them, and lets them go under pressure).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace Quor
{
    class ScratchFile
    {
    public:
        // Makes the file in `folder` with `bytes` reserved on the disk. Throws a message naming
        // the folder when the file cannot be made or the disk lacks the room.
        ScratchFile(const std::string& folder, std::uint64_t bytes);
        ~ScratchFile();
        ScratchFile(const ScratchFile&) = delete;
        ScratchFile& operator=(const ScratchFile&) = delete;

        // `bytes` bytes at `offset`, all of them or a thrown error. Safe to call from several
        // threads at once on different ranges.
        void read(std::uint64_t offset, void* data, std::size_t bytes) const;
        void write(std::uint64_t offset, const void* data, std::size_t bytes);

        std::uint64_t size() const { return _bytes; }

    private:
        int _fd = -1;
        std::uint64_t _bytes = 0;
        std::string _folder;
    };
} // namespace Quor
