// The report the module passes to the library: it turns a pending Ctrl-C into an exception that
// ends the computation.
//
// Python runs its signal handlers only on the main thread, and only when the thread asks
// (PyErr_CheckSignals), so a long call with the GIL released would otherwise ignore Ctrl-C. The
// library calls stage() on the calling thread and advance() on its OpenMP workers, the calling
// thread among them (it is worker 0). On the calling thread, at most every 50 ms, the report takes
// the GIL and lets Python run its handlers; when one raises (KeyboardInterrupt), the report keeps
// the Python exception and throws Interrupted, which the library carries out of its parallel
// regions. From then on every call on any thread throws at once, so the workers skip what is left.
// CallWithoutGIL (GILFreeCall.h) raises the kept exception once the library has returned.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <Python.h>

#include "lib/core/ConsoleReport.h"
#include "lib/core/Report.h"

namespace QuorPython
{
    // Thrown through the library when a signal handler has raised.
    struct Interrupted : std::exception
    {
        const char* what() const noexcept override { return "interrupted by a signal"; }
    };

    class SignalCheckingReport : public Quor::Report
    {
    public:
        // With `showProgress`, the meters are also those of the programs' console report, drawn
        // on standard error when it is a terminal. Made on the calling thread, with the GIL held.
        explicit SignalCheckingReport(bool showProgress);
        ~SignalCheckingReport() override;
        SignalCheckingReport(const SignalCheckingReport&) = delete;
        SignalCheckingReport& operator=(const SignalCheckingReport&) = delete;

        void stage(std::string_view label, double seconds, Quor::StageLevel level) override;
        std::unique_ptr<Quor::ProgressMeter> progress(std::string label, std::uint64_t total) override;

        // Throws Interrupted when a signal handler has raised, now or before. Any thread.
        void checkForSignals();

        // With the GIL held, after Interrupted: sets the kept Python exception as the current one.
        void restorePythonError();

        // The stages the library reported, in order, with their seconds (for the benchmark).
        const std::vector<std::pair<std::string, double>>& stages() const { return _stages; }

    private:
        const std::thread::id _caller = std::this_thread::get_id();
        std::chrono::steady_clock::time_point _nextCheck; // touched by the calling thread only
        std::atomic<bool> _interrupted{false};
        PyObject* _errorType = nullptr;
        PyObject* _errorValue = nullptr;
        PyObject* _errorTrace = nullptr;
        std::unique_ptr<Quor::ConsoleReport> _console;
        std::vector<std::pair<std::string, double>> _stages;
    };
} // namespace QuorPython
