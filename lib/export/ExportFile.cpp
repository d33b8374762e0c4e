#include "lib/export/ExportFile.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include "lib/core/Messages.h"
#include "lib/grid/AtomicFile.h"

namespace Quor
{
    void WriteExportFile(const std::string& fileName, const std::function<bool(std::FILE*)>& write)
    {
        AtomicFile out;
        if (!out.open(fileName))
        {
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(ExportFunction, "Failed to open for writing: ", fileName, " (", reason, ")");
        }
        const bool written = write(out.stream());
        if (!out.commit(written))
        {
            const std::string reason = std::strerror(errno);
            QUOR_ERROR(ExportFunction, "Failed to write ", fileName, " (", reason, ")");
        }
    }

    std::string ShortestDoubleText(double value)
    {
        char buffer[64];
        const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
        return std::string(buffer, result.ptr);
    }
} // namespace Quor
