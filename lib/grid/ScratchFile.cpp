/*
 * Keeps working data in a file held by its descriptor alone. The constructor opens it without a
 * lasting name and reserves its full size, so a lack of room is reported before data is written.
 * Reads and writes then go to offsets the caller gives and share no file position, which lets
 * several threads use one object on different ranges. The destructor closes the descriptor.
 */
#include "lib/grid/ScratchFile.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "lib/core/Messages.h"
#include "lib/core/PhysicalMemory.h"

namespace Quor
{
    namespace
    {
        const char* const Function = "Quor::ScratchFile";

        // A file without a name: O_TMPFILE where the file system has it, else a named file
        // removed as soon as it is open.
        int OpenNameless(const std::string& folder)
        {
            const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
            // Only these codes lead on to the named file: they are what a system without O_TMPFILE
            // may answer. Others, such as ENOENT for a missing folder, go back to the caller.
            if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
            std::string pattern = folder + "/.quor-scratch-XXXXXX";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            const int named = ::mkostemp(name.data(), O_CLOEXEC);
            if (named < 0) return named;
            ::unlink(name.data());
            return named;
        }
    } // namespace

    ScratchFile::ScratchFile(const std::string& folder, std::uint64_t bytes) : _bytes(bytes), _folder(folder)
    {
        _fd = OpenNameless(folder.empty() ? "." : folder);
        if (_fd < 0)
        {
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(Function, "Cannot make a scratch file in ", folder.empty() ? "." : folder, " (", reason, ")");
        }
        // posix_fallocate returns its error number instead of setting errno, and refuses a length
        // of 0, so an empty file skips it.
        const int reserved = bytes ? ::posix_fallocate(_fd, 0, static_cast<off_t>(bytes)) : 0;
        // The destructor does not run when the constructor throws, so the descriptor is closed
        // here.
        if (reserved != 0)
        {
            ::close(_fd);
            _fd = -1;
            const std::string reason = std::strerror(reserved);
            QUOR_ERROR(Function, "Cannot reserve ", ByteSizeText(bytes), " for a scratch file in ",
                       folder.empty() ? "." : folder, " (", reason, ")");
        }
    }

    ScratchFile::~ScratchFile()
    {
        if (_fd >= 0) ::close(_fd);
    }

    void ScratchFile::read(std::uint64_t offset, void* data, std::size_t bytes) const
    {
        char* at = static_cast<char*>(data);
        // pread may deliver less than asked: if 6 of 10 bytes at offset 100 arrive, the next turn
        // asks for 4 at 106.
        while (bytes > 0)
        {
            const ssize_t got = ::pread(_fd, at, bytes, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            // Zero means the end of the file, where another try would loop forever.
            if (got <= 0)
            {
                const std::string reason = got < 0 ? std::strerror(errno) : "end of file";
                QUOR_ERROR(Function, "Cannot read the scratch file in ", _folder, " (", reason, ")");
            }
            at += got, offset += static_cast<std::uint64_t>(got), bytes -= static_cast<std::size_t>(got);
        }
    }

    void ScratchFile::write(std::uint64_t offset, const void* data, std::size_t bytes)
    {
        const char* at = static_cast<const char*>(data);
        while (bytes > 0)
        {
            const ssize_t put = ::pwrite(_fd, at, bytes, static_cast<off_t>(offset));
            if (put < 0 && errno == EINTR) continue;
            // Zero bytes written leaves no errno to report, hence the separate reason.
            if (put <= 0)
            {
                const std::string reason = put < 0 ? std::strerror(errno) : "nothing written";
                QUOR_ERROR(Function, "Cannot write the scratch file in ", _folder, " (", reason, ")");
            }
            at += put, offset += static_cast<std::uint64_t>(put), bytes -= static_cast<std::size_t>(put);
        }
    }
} // namespace Quor
