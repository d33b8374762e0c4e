/*
 * Writes export files through one open, write and commit sequence, so formats differ only in the
 * callback that fills the stream. The header-and-samples writer is such a callback, and the number
 * formatter gives text that does not depend on the locale.
 */
#include "lib/export/ExportFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "lib/core/Messages.h"
#include "lib/grid/AtomicFile.h"
#include "lib/grid/GridFile.h"

namespace Quor
{
    void WriteExportFile(const std::string& fileName, const std::function<bool(std::FILE*)>& write)
    {
        AtomicFile out;
        if (!out.open(fileName))
        {
            // Copied before the message is built, since later calls may change errno.
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(ExportFunction, "Failed to open for writing: ", fileName, " (", reason, ")");
        }
        const bool written = write(out.stream());
        // Called after a failed write too, with the flag telling commit the outcome.
        if (!out.commit(written))
        {
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(ExportFunction, "Failed to write ", fileName, " (", reason, ")");
        }
    }

    std::string ShortestDoubleText(double value)
    {
        char buffer[64];
        // No terminating null is written, so result.ptr marks the end.
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        return std::string(buffer, result.ptr);
    }

    void WriteHeaderAndSamples(const std::string& fileName, const std::string& header, const unsigned int res[3],
                               SampleSource& samples, bool bigEndian)
    {
        // Widened before multiplying: 2048 cubed is 8589934592, too large for 32 bits.
        const std::size_t count = std::size_t(res[0]) * res[1] * res[2];
        WriteExportFile(fileName,
                        [&](std::FILE* out)
                        {
                            // An empty grid yields the header alone.
                            return std::fwrite(header.data(), 1, header.size(), out) == header.size() &&
                                   (count == 0 || WriteFloatSamples(out, samples, count, bigEndian));
                        });
    }
} // namespace Quor
