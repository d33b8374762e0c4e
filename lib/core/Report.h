// Where the library's timings and progress go: a sink that the caller passes.
//
// The library prints nothing by itself. Long stages ask the report for a progress meter and
// advance it (from any worker thread); finished stages hand over their wall-clock seconds. The
// base class is silent, so a caller that wants nothing passes Report::Silent(). The programs pass
// a ConsoleReport (ConsoleReport.h), which prints the timing lines and draws progress on a
// terminal. Reports are shared by the workers of a stage: overrides must be safe to call from
// any thread for `advance`, and from the calling thread for everything else.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace Quor
{
    class ProgressMeter
    {
    public:
        virtual ~ProgressMeter() = default;
        // `units` more units of the stage's work are done. Called from any worker thread.
        virtual void advance(std::uint64_t units = 1) { (void)units; }
    };

    // How a stage's time is shown: the programs always print the main stages and print the detail
    // stages (the distance transforms' own lines) only when asked to be verbose.
    enum class StageLevel
    {
        Main,
        Detail
    };

    class Report
    {
    public:
        virtual ~Report() = default;

        // A stage has ended after `seconds` of wall-clock time; `label` names it as the timing
        // line does, colon and blank included ("Rasterized: ").
        virtual void stage(std::string_view label, double seconds, StageLevel level)
        {
            (void)label, (void)seconds, (void)level;
        }

        // A line about the input that is worth showing as it is ("Expanding PNG color pallette"),
        // without its newline. Called from the calling thread.
        virtual void note(std::string_view line) { (void)line; }

        // A meter for a stage of `total` units (slices, triangles, rows, ...), alive while the
        // stage runs. The base class gives one that shows nothing.
        virtual std::unique_ptr<ProgressMeter> progress(std::string label, std::uint64_t total);

        // A report that shows nothing, for callers that want no output.
        static Report& Silent();
    };
} // namespace Quor
