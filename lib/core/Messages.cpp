#include "lib/core/Messages.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

    void WriteErrorLine(const char* format, ...)
    {
        ClearProgressLine();
        std::va_list arguments;
        va_start(arguments, format);
        std::vfprintf(stderr, format, arguments);
        va_end(arguments);
        std::fflush(stderr);
    }

    namespace
    {
        ErrorHandler InstalledHandler = nullptr;
    }

    void SetErrorHandler(ErrorHandler handler) { InstalledHandler = handler; }

    [[noreturn]] void ExitOnError()
    {
        if (InstalledHandler) InstalledHandler();
        // std::exit would run static destructors while other workers may still be inside a
        // parallel loop; flush what was printed and leave at once instead.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        std::_Exit(EXIT_FAILURE);
    }
} // namespace Quor
