// Shared pieces of the fuzz targets: error reports become exceptions so that one process can
// run many inputs, and inputs that the code under test reads by name go to a scratch file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>

#include <unistd.h>

#include "lib/core/Messages.h"

namespace QuorFuzz
{
    struct ReportedError : std::exception
    {
        const char* what() const noexcept override { return "reported error"; }
    };

    [[noreturn]] inline void ThrowReportedError() { throw ReportedError(); }

    // Installs the throwing handler. Run the targets with -close_fd_mask=3 to keep the reports
    // of rejected inputs off the terminal; the fuzzer's own output still shows.
    inline void InitializeHarness() { Quor::SetErrorHandler(ThrowReportedError); }

    // Writes the input to a file of this process with the given extension and returns its name.
    inline std::string WriteScratch(const std::uint8_t* data, std::size_t size, const std::string& extension)
    {
        const std::string name = "/tmp/quor-fuzz-" + std::to_string(getpid()) + "." + extension;
        std::FILE* file = std::fopen(name.c_str(), "wb");
        if (!file) std::abort();
        if (size) std::fwrite(data, 1, size, file);
        std::fclose(file);
        return name;
    }
} // namespace QuorFuzz
