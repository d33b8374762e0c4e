#include "SignalCheckingReport.h"

#include <utility>

namespace QuorPython
{
    namespace
    {
        constexpr std::chrono::milliseconds CheckInterval{50};

        // A meter that checks for signals on every advance, after the console's meter if any.
        class SignalCheckingMeter : public Quor::ProgressMeter
        {
        public:
            SignalCheckingMeter(SignalCheckingReport& report, std::unique_ptr<Quor::ProgressMeter> shown)
                : _report(report), _shown(std::move(shown))
            {
            }

            void advance(std::uint64_t units) override
            {
                if (_shown) _shown->advance(units);
                _report.checkForSignals();
            }

        private:
            SignalCheckingReport& _report;
            std::unique_ptr<Quor::ProgressMeter> _shown;
        };
    } // namespace

    SignalCheckingReport::SignalCheckingReport(bool showProgress)
        : _nextCheck(std::chrono::steady_clock::now() + CheckInterval)
    {
        if (showProgress) _console = std::make_unique<Quor::ConsoleReport>(false);
    }

    SignalCheckingReport::~SignalCheckingReport()
    {
        // Only an exception that was never restored is left; the GIL is held again by then.
        Py_XDECREF(_errorType);
        Py_XDECREF(_errorValue);
        Py_XDECREF(_errorTrace);
    }

    void SignalCheckingReport::stage(std::string_view label, double seconds, Quor::StageLevel)
    {
        _stages.emplace_back(label, seconds);
        checkForSignals();
    }

    std::unique_ptr<Quor::ProgressMeter> SignalCheckingReport::progress(std::string label, std::uint64_t total)
    {
        std::unique_ptr<Quor::ProgressMeter> shown;
        if (_console) shown = _console->progress(std::move(label), total);
        return std::make_unique<SignalCheckingMeter>(*this, std::move(shown));
    }

    void SignalCheckingReport::checkForSignals()
    {
        if (_interrupted.load(std::memory_order_relaxed)) throw Interrupted();
        // Python's handlers run only on its main thread: the other workers have nothing to ask.
        if (std::this_thread::get_id() != _caller) return;
        const auto now = std::chrono::steady_clock::now();
        if (now < _nextCheck) return;
        _nextCheck = now + CheckInterval;

        const PyGILState_STATE gil = PyGILState_Ensure();
        const bool raised = PyErr_CheckSignals() != 0;
        if (raised) PyErr_Fetch(&_errorType, &_errorValue, &_errorTrace);
        PyGILState_Release(gil);
        if (raised)
        {
            _interrupted.store(true, std::memory_order_relaxed);
            throw Interrupted();
        }
    }

    void SignalCheckingReport::restorePythonError()
    {
        // PyErr_Restore takes the references over.
        PyErr_Restore(std::exchange(_errorType, nullptr), std::exchange(_errorValue, nullptr),
                      std::exchange(_errorTrace, nullptr));
        if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    }
} // namespace QuorPython
