/*
 * Writes reports one at a time and turns printf-style errors into exceptions that print nothing
 * when thrown.
 */
#include "lib/core/Messages.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace Quor
{
    void WriteReport(const std::string& message)
    {
#pragma omp critical
        {
            ClearProgressLine();
            std::cerr << message << std::endl;
        }
    }

    void ThrowErrorLine(const char* format, ...)
    {
        std::va_list arguments;
        va_start(arguments, format);
        std::va_list again;
        // vsnprintf uses up its argument list, so the measuring pass and the writing pass each
        // need their own.
        va_copy(again, arguments);
        const int length = std::vsnprintf(nullptr, 0, format, arguments);
        va_end(arguments);
        std::string message;
        if (length > 0)
        {
            // One byte more for the terminating null, which assign then leaves out.
            std::vector<char> buffer(static_cast<std::size_t>(length) + 1);
            std::vsnprintf(buffer.data(), buffer.size(), format, again);
            message.assign(buffer.data(), static_cast<std::size_t>(length));
        }
        va_end(again);
        if (!message.empty() && message.back() == '\n') message.pop_back();
        throw Exception::Text(std::move(message));
    }
} // namespace Quor
