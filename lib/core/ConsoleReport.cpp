/*
 * Prints finished stages and notes on standard output and picks the progress meter. Without a
 * terminal on standard error, progress falls back to the silent base meter, so callers can advance
 * the result without a null check.
 */
#include "lib/core/ConsoleReport.h"

#include <iostream>

#include "lib/core/Progress.h"

namespace Quor
{
    void ConsoleReport::stage(std::string_view label, double seconds, StageLevel level)
    {
        if (level == StageLevel::Main)
            std::cout << label << seconds << std::endl;
        else if (_verbose)
            std::cout << label << seconds << "(s)" << std::endl;
    }

    void ConsoleReport::note(std::string_view line) { std::cout << line << '\n'; }

    std::unique_ptr<ProgressMeter> ConsoleReport::progress(std::string label, std::uint64_t total)
    {
        if (!Progress::StandardErrorIsTerminal()) return Report::progress(std::move(label), total);
        return std::make_unique<Progress>(std::move(label), total);
    }
} // namespace Quor
