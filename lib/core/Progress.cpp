/*
 * Draws a progress bar on one terminal line, redraws it in place and blanks it before other
 * output. Workers add to an atomic counter through advance, and a thread numbered 0 hands the new
 * count to draw once the starting delay and the redraw interval have passed. The displays share
 * one lock and one pointer to the display last drawn, so an inner stage can take over the line of
 * an outer one, which takes it back at its next draw.
 */
#include "lib/core/Progress.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <omp.h>
#include <unistd.h>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        double Now()
        {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        }

        constexpr double RedrawSeconds = 0.2;

        // The one line on the terminal: the display that drew it last, if it is still shown.
        // Drawing, erasing and the reports' erasing all hold the lock.
        std::mutex LineLock;
        Progress* ShownDisplay = nullptr;

        void Erase(std::FILE* out, std::size_t& width)
        {
            // Blank the line and return to its start, leaving the cursor where the stage found it.
            std::fprintf(out, "\r%*s\r", static_cast<int>(width), "");
            std::fflush(out);
            width = 0;
        }
    } // namespace

    void ClearProgressLine()
    {
        const std::lock_guard<std::mutex> lock(LineLock);
        if (ShownDisplay && ShownDisplay->_shownWidth) Erase(ShownDisplay->_out, ShownDisplay->_shownWidth);
        ShownDisplay = nullptr;
    }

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
        const std::lock_guard<std::mutex> lock(LineLock);
        if (_shownWidth) Erase(_out, _shownWidth);
        // ClearProgressLine and the next draw follow this pointer, so it must not outlive the
        // display. Another display's claim is left alone.
        if (ShownDisplay == this) ShownDisplay = nullptr;
    }

    void Progress::advance(std::uint64_t units)
    {
        if (!_enabled) return;
        const std::uint64_t done = _done.fetch_add(units, std::memory_order_relaxed) + units;
        if (omp_get_thread_num() != 0) return;
        const double now = Now();
        if (now - _start < _delay || now - _lastDraw < RedrawSeconds) return;
        _lastDraw = now;
        draw(done);
    }

    void Progress::draw(std::uint64_t done)
    {
        // A total of 0 counts as complete, which avoids dividing by zero; the cap holds the bar at
        // 100% when more units than the total are reported.
        const double fraction = _total ? std::min(1.0, static_cast<double>(done) / static_cast<double>(_total)) : 1.0;
        constexpr int barWidth = 30;
        // Rounds down: 50 of 200 units give 0.25 * 30 = 7.5, so 7 marks, 23 blanks and " 25%".
        const int filled = static_cast<int>(fraction * barWidth);
        char line[256];
        const int width =
            std::snprintf(line, sizeof(line), "%s [%.*s%*s] %3d%%", _label.c_str(), filled,
                          "##############################", barWidth - filled, "", static_cast<int>(fraction * 100));
        if (width <= 0) return;
        // snprintf returns the length the whole text would have had, so a long label can give more
        // than the 255 characters the buffer really holds.
        const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(width), sizeof(line) - 1);
        const std::lock_guard<std::mutex> lock(LineLock);
        // Another display's line (an outer stage's) is replaced by this one.
        if (ShownDisplay && ShownDisplay != this && ShownDisplay->_shownWidth)
            Erase(ShownDisplay->_out, ShownDisplay->_shownWidth);
        ShownDisplay = this;
        std::fprintf(_out, "\r%s", line);
        if (shown < _shownWidth) std::fprintf(_out, "%*s", static_cast<int>(_shownWidth - shown), "");
        std::fflush(_out);
        _shownWidth = std::max(_shownWidth, shown);
    }
} // namespace Quor
