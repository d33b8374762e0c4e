#include "lib/meshfile/FileBytes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        // Closes the descriptor on every way out.
        struct Descriptor
        {
            int fd;
            ~Descriptor() { ::close(fd); }
        };

        std::unique_ptr<char[]> Allocate(std::size_t bytes, const std::string& path)
        {
            // Not value-initialised: every byte used is read from the file first.
            char* data = new (std::nothrow) char[bytes];
            if (!data) QUOR_ERROR("Quor::ReadFileBytes", "Cannot allocate ", bytes, " bytes for mesh file: ", path);
            return std::unique_ptr<char[]>(data);
        }
    } // namespace

    FileBytes ReadFileBytes(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) QUOR_ERROR("Quor::ReadFileBytes", "Cannot open mesh file (", std::strerror(errno), "): ", path);
        const Descriptor closer{fd};

        // One byte more than a regular file's size, so that its end shows as a read of 0 bytes
        // without growing the buffer.
        struct stat status;
        std::size_t capacity = std::size_t(1) << 16;
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) capacity = std::size_t(status.st_size) + 1;

        FileBytes file{Allocate(capacity, path), 0};
        constexpr std::size_t block = std::size_t(1) << 24;
        for (;;)
        {
            if (file.size == capacity)
            {
                std::unique_ptr<char[]> larger = Allocate(capacity * 2, path);
                std::memcpy(larger.get(), file.data.get(), file.size);
                file.data = std::move(larger);
                capacity *= 2;
            }
            const std::size_t want = std::min(block, capacity - file.size);
            const ssize_t got = ::read(fd, file.data.get() + file.size, want);
            if (got < 0 && errno == EINTR) continue;
            if (got < 0)
                QUOR_ERROR("Quor::ReadFileBytes", "Cannot read mesh file (", std::strerror(errno), "): ", path);
            if (got == 0) break;
            file.size += std::size_t(got);
        }
        return file;
    }
} // namespace Quor
