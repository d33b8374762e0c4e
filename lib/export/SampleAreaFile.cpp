/*
 * Gives random access to the samples of an output file while it still has its temporary name. The
 * constructor writes the header through the AtomicFile's stdio stream and reserves the full
 * length; from then on read and write use a second descriptor on the same temporary, addressed by
 * sample index. commit closes that descriptor and then lets the AtomicFile put the file in place,
 * so it is called once, after the last read or write.
 */
#include "lib/export/SampleAreaFile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "lib/core/Messages.h"
#include "lib/export/ExportFile.h"

namespace Quor
{
    SampleAreaFile::SampleAreaFile(const std::string& fileName, const RawSampleLayout& layout, std::uint64_t count)
        : _name(fileName), _offset(layout.header.size()), _bigEndian(layout.bigEndian)
    {
        if (!_file.open(fileName))
        {
            // The text is copied at once, since later calls may change errno.
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(ExportFunction, "Failed to open for writing: ", fileName, " (", reason, ")");
        }
        if (_file.direct())
            QUOR_ERROR(ExportFunction, "Cannot write ", fileName,
                       " in place: it is not a regular file, so its samples cannot be read back");
        std::FILE* stream = _file.stream();
        // The stream writes only: the samples move through a descriptor of the temporary's own.
        _fd = ::open(_file.temporaryName().c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (_fd < 0)
        {
            const std::string reason = std::strerror(errno);
            _file.discard();
            QUOR_ERROR(ExportFunction, "Failed to open for writing: ", fileName, " (", reason, ")");
        }
        // The flush moves the header out of stdio's buffer before samples are written through the
        // other descriptor, and brings a write error to light here.
        const bool headed =
            std::fwrite(layout.header.data(), 1, layout.header.size(), stream) == layout.header.size() &&
            std::fflush(stream) == 0;
        // Reserving the space now makes a full disk fail here rather than in the middle of the
        // caller's computation. A header of 352 bytes and 1000 samples need 352 + 4 * 1000 = 4352
        // bytes. posix_fallocate returns its error number instead of setting errno, hence the two
        // sources of the reason below.
        const int sized = headed ? ::posix_fallocate(_fd, 0, static_cast<off_t>(_offset + 4 * count)) : errno;
        if (!headed || sized != 0)
        {
            const std::string reason = std::strerror(headed ? sized : errno);
            ::close(_fd);
            // The destructor does not run for an object whose constructor throws, so the
            // descriptor is closed by hand on this path.
            _fd = -1;
            _file.discard();
            QUOR_ERROR(ExportFunction, "Failed to write ", fileName, " (", reason, ")");
        }
    }

    SampleAreaFile::~SampleAreaFile()
    {
        if (_fd >= 0) ::close(_fd);
    }

    // first and count are in samples, and the caller keeps them within the count given to the
    // constructor. The values are the file's raw 32-bit patterns with no byte swap; bigEndian
    // tells the caller their order.
    void SampleAreaFile::read(std::uint64_t first, std::uint32_t* out, std::size_t count)
    {
        char* at = reinterpret_cast<char*>(out);
        std::size_t bytes = count * sizeof(std::uint32_t);
        std::uint64_t offset = _offset + first * sizeof(std::uint32_t);
        while (bytes > 0)
        {
            // pread may return fewer bytes than asked for, so the loop carries on from where it
            // stopped. An interrupted call is repeated, while 0 means the end of the file and has
            // to be an error, or the loop would never end.
            const ssize_t got = ::pread(_fd, at, bytes, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0)
            {
                const std::string reason = got < 0 ? std::strerror(errno) : "end of file";
                QUOR_ERROR(ExportFunction, "Failed to read back ", _name, " (", reason, ")");
            }
            at += got, offset += static_cast<std::uint64_t>(got), bytes -= static_cast<std::size_t>(got);
        }
    }

    // The counterpart of read, with the same units, byte order and handling of partial transfers.
    // It passes an explicit offset and moves no file position, so blocks can be written in any
    // order.
    void SampleAreaFile::write(std::uint64_t first, const std::uint32_t* values, std::size_t count)
    {
        const char* at = reinterpret_cast<const char*>(values);
        std::size_t bytes = count * sizeof(std::uint32_t);
        std::uint64_t offset = _offset + first * sizeof(std::uint32_t);
        while (bytes > 0)
        {
            const ssize_t put = ::pwrite(_fd, at, bytes, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0)
            {
                const std::string reason = put < 0 ? std::strerror(errno) : "nothing written";
                QUOR_ERROR(ExportFunction, "Failed to write ", _name, " (", reason, ")");
            }
            at += put, offset += static_cast<std::uint64_t>(put), bytes -= static_cast<std::size_t>(put);
        }
    }

    void SampleAreaFile::commit()
    {
        // close can report an error of an earlier write, so its result goes into the commit. _fd
        // is cleared before anything can throw, which keeps the destructor from closing the same
        // number twice.
        const bool closed = ::close(_fd) == 0;
        _fd = -1;
        if (!_file.commit(closed))
        {
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(ExportFunction, "Failed to write ", _name, " (", reason, ")");
        }
    }
} // namespace Quor
