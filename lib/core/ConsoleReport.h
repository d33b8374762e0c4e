// The report the programs pass to the library: timing lines on standard output, progress on a
// terminal.
//
// A main stage prints "<label><seconds>" and a detail stage, only when verbose,
// "<label><seconds>(s)", each line flushed; seconds in the stream's default format. A note is its
// line and a newline on standard output, not flushed. Progress is
// the one-line display of Progress.h, shown only when standard error is an interactive terminal.
#pragma once

#include "lib/core/Report.h"

namespace Quor
{
    class ConsoleReport : public Report
    {
    public:
        explicit ConsoleReport(bool verbose) : _verbose(verbose) {}

        void stage(std::string_view label, double seconds, StageLevel level) override;
        void note(std::string_view line) override;
        std::unique_ptr<ProgressMeter> progress(std::string label, std::uint64_t total) override;

    private:
        bool _verbose;
    };
} // namespace Quor
