/*
 * Draws a one-line progress bar that can be advanced from inside an OpenMP loop. While enabled,
 * every thread adds to a shared atomic count, but only thread 0 of a team reads the clock and
 * draws, so the drawing state has no lock. The line is redrawn in place after a carriage return,
 * and the destructor blanks it.
 */
#include "Progress.h"

#include <algorithm>
#include <chrono>

#include <omp.h>
#include <unistd.h>

namespace Quor
{
    namespace
    {
        double Now()
        {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        }

        constexpr double RedrawSeconds = 0.2;
    } // namespace

    bool Progress::StandardErrorIsTerminal()
    {
        static const bool terminal = ::isatty(STDERR_FILENO) == 1;
        return terminal;
    }

    Progress::Progress(std::string label, std::uint64_t total)
        : Progress(std::move(label), total, stderr, StandardErrorIsTerminal(), 1.0)
    {
    }

    Progress::Progress(std::string label, std::uint64_t total, std::FILE* out, bool enabled, double delaySeconds)
        : _label(std::move(label)), _total(total), _out(out), _enabled(enabled), _start(Now()), _delay(delaySeconds)
    {
    }

    Progress::~Progress()
    {
        if (_shownWidth)
        {
            // Blank the line and return to its start, leaving the cursor where the stage found it.
            std::fprintf(_out, "\r%*s\r", static_cast<int>(_shownWidth), "");
            std::fflush(_out);
        }
    }

    void Progress::advance(std::uint64_t units)
    {
        if (!_enabled) return;
        // fetch_add returns the old count, so this call's units are added again. Relaxed order
        // suffices because the count guards no other data.
        const std::uint64_t done = _done.fetch_add(units, std::memory_order_relaxed) + units;
        if (omp_get_thread_num() != 0) return;
        const double now = Now();
        // The delay keeps short stages from showing a bar at all.
        if (now - _start < _delay || now - _lastDraw < RedrawSeconds) return;
        _lastDraw = now;
        draw(done);
    }

    void Progress::draw(std::uint64_t done)
    {
        const double fraction = _total ? std::min(1.0, static_cast<double>(done) / static_cast<double>(_total)) : 1.0;
        constexpr int barWidth = 30;
        const int filled = static_cast<int>(fraction * barWidth);
        char line[256];
        // At half way, filled is 15: the precision prints 15 marks and the width pads 15 blanks.
        const int width = std::snprintf(line, sizeof(line), "%s [%.*s%*s] %3d%%", _label.c_str(), filled,
                                        "##############################", barWidth - filled, "",
                                        static_cast<int>(fraction * 100));
        if (width <= 0) return;
        // snprintf reports the full length even when it cut the text.
        const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(width), sizeof(line) - 1);
        std::fprintf(_out, "\r%s", line);
        if (shown < _shownWidth) std::fprintf(_out, "%*s", static_cast<int>(_shownWidth - shown), "");
        std::fflush(_out);
        _shownWidth = std::max(_shownWidth, shown);
    }
} // namespace Quor
