// A one-line progress display on standard error for stages that take more than about a second:
// the meter that ConsoleReport gives the library.
//
// Shown only when standard error is an interactive terminal, so nothing changes in what the
// programs print when it is redirected to a file or a pipe. The line is redrawn in place at most
// a few times a second and erased when the stage ends (when the object goes away). `advance` may
// be called from any worker thread; only the main thread (OpenMP thread 0 or code outside any
// parallel region) draws. Reports and error lines erase a shown line before they are written
// (ClearProgressLine in Messages.h), and the display draws itself again at its next step.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/core/Report.h"

namespace Quor
{
    class Progress : public ProgressMeter
    {
    public:
        // `total` counts the units of work of the stage (slices, triangles, lines, ...).
        Progress(std::string label, std::uint64_t total);
        // For tests: draw to `out` when `enabled`, once `delaySeconds` have passed.
        Progress(std::string label, std::uint64_t total, std::FILE* out, bool enabled, double delaySeconds);
        ~Progress() override;
        Progress(const Progress&) = delete;
        Progress& operator=(const Progress&) = delete;

        void advance(std::uint64_t units = 1) override;

        // Whether standard error is an interactive terminal (asked once per process).
        static bool StandardErrorIsTerminal();

    private:
        void draw(std::uint64_t done);

        std::string _label;
        std::uint64_t _total;
        std::FILE* _out;
        bool _enabled;
        double _start, _delay, _lastDraw = 0;
        std::atomic<std::uint64_t> _done{0};
        std::size_t _shownWidth = 0; // columns on the terminal now, 0 when nothing is shown

        friend void ClearProgressLine();
    };
} // namespace Quor
