/*
 * Writes a grid file: a text header, then the samples as little-endian floats. WriteGridFile first
 * picks the way to the disk: a target such as a device or a pipe is opened in place, while
 * otherwise the bytes go to a temporary file in the same folder, renamed over the target once
 * header, samples, flush and close have all succeeded. When a write, the close or the rename
 * fails, the temporary is removed and an error thrown, so an older file of that name keeps its
 * contents.
 */
#include "lib/grid/RegularGrid.h"

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        constexpr const char* WriteFunction = "RegularGrid<float,3>::Write";

        bool WriteSamples(std::FILE* file, const float* samples, std::size_t count)
        {
            if constexpr (std::endian::native == std::endian::little)
                return std::fwrite(samples, sizeof(float), count, file) == count;
            else
            {
                std::vector<std::uint32_t> block(1 << 16);
                // Swapping into a block leaves the caller's array as it is; 100000 samples go out
                // as 65536 and then 34464.
                for (std::size_t start = 0; start < count; start += block.size())
                {
                    const std::size_t n = std::min(block.size(), count - start);
                    for (std::size_t i = 0; i < n; i++)
                        block[i] = __builtin_bswap32(std::bit_cast<std::uint32_t>(samples[start + i]));
                    if (std::fwrite(block.data(), sizeof(std::uint32_t), n, file) != n) return false;
                }
                return true;
            }
        }

        // True when the name exists and is something other than a regular file (or a link to one).
        bool IsSpecialFile(const std::string& fileName)
        {
            // stat follows links, so a link to a device counts as special; a name that cannot be
            // looked up does not.
            struct stat info;
            return ::stat(fileName.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
        }

        std::FILE* OpenTemporaryBeside(const std::string& fileName, std::string& tempName)
        {
            tempName = fileName + ".partial-XXXXXX";
            // mkstemp overwrites the six X in place, so it needs a writable, null-terminated copy.
            std::vector<char> pattern(tempName.begin(), tempName.end());
            pattern.push_back('\0');
            const int fd = ::mkstemp(pattern.data());
            if (fd < 0) return nullptr;
            tempName = pattern.data();
            // mkstemp makes the file private; give it the mode a plain fopen would.
            const mode_t mask = ::umask(0);
            ::umask(mask);
            ::fchmod(fd, 0666 & ~mask);
            std::FILE* file = ::fdopen(fd, "wb");
            if (!file)
            {
                ::close(fd);
                std::remove(tempName.c_str());
            }
            return file;
        }
    } // namespace

    std::string GridFileHeader(const unsigned int res[3], const XForm<float, 4>& gridToModel)
    {
        std::string header = "G3\n1 " + std::string(GridElementName<float>::name) + "\n";
        char buffer[256];
        std::snprintf(buffer, sizeof(buffer), "%d %d %d\n", static_cast<int>(res[0]), static_cast<int>(res[1]),
                      static_cast<int>(res[2]));
        header += buffer;
        for (unsigned int r = 0; r < 4; r++)
        {
            for (unsigned int c = 0; c < 4; c++)
            {
                // The entries are stored column by column but printed row by row: row 1, column 3
                // is coords[3 * 4 + 1], number 13.
                std::snprintf(buffer, sizeof(buffer), c < 3 ? "%f " : "%f\n", gridToModel.coords[c * 4 + r]);
                header += buffer;
            }
        }
        return header;
    }

    void WriteGridFile(const std::string& fileName, const unsigned int res[3], const float* samples,
                       const XForm<float, 4>& gridToModel)
    {
        const bool direct = IsSpecialFile(fileName);
        std::string tempName;
        std::FILE* file = direct ? std::fopen(fileName.c_str(), "wb") : OpenTemporaryBeside(fileName, tempName);
        if (!file) QUOR_ERROR(WriteFunction, "Failed to open grid file for writing: ", fileName);

        const std::string header = GridFileHeader(res, gridToModel);
        // Widened before multiplying: 2048 * 2048 * 2048 is 8589934592, which would wrap to 0 in
        // 32 bits.
        const std::size_t count = static_cast<std::size_t>(res[0]) * res[1] * res[2];
        bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
        ok = ok && (count == 0 || WriteSamples(file, samples, count));
        // Flush and close stand before the && so that they run even after a failed write; a full
        // disk may show only here, when buffered bytes go out.
        ok = (std::fflush(file) == 0) && ok && !std::ferror(file);
        ok = (std::fclose(file) == 0) && ok;
        if (ok && !direct && std::rename(tempName.c_str(), fileName.c_str()) != 0) ok = false;
        if (!ok)
        {
            // Copied first, because remove may change errno.
            const std::string reason = std::strerror(errno);
            if (!direct) std::remove(tempName.c_str());
            QUOR_ERROR(WriteFunction, "Failed to write grid file: ", fileName, " (", reason, ")");
        }
    }
} // namespace Quor
