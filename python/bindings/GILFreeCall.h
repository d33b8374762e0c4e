// Running a library computation with the GIL released, on the number of OpenMP workers asked for.
#pragma once

#include <pybind11/pybind11.h>

#include <omp.h>

#include "SignalCheckingReport.h"
#include "lib/core/WorkerThreads.h"

namespace QuorPython
{
    // `threads` as the module's functions take it: 0 for every processor.
    inline int WorkerCount(int threads) { return threads == 0 ? omp_get_num_procs() : threads; }

    // Calls `work()` without the GIL on WorkerCount(threads) workers and returns what it returns.
    // An interruption that the report saw comes back as the Python exception its handler raised
    // (KeyboardInterrupt); other exceptions pass on to the module's translators, with the GIL held
    // again.
    template <typename Work>
    auto CallWithoutGIL(SignalCheckingReport& report, int threads, Work&& work) -> decltype(work())
    {
        try
        {
            pybind11::gil_scoped_release release;
            const Quor::ScopedWorkerThreads workers(WorkerCount(threads));
            return work();
        }
        catch (const Interrupted&)
        {
            report.restorePythonError();
            throw pybind11::error_already_set();
        }
    }
} // namespace QuorPython
