/*
 * Range-checks a thread count before it reaches OpenMP, either to stay set or for one scope whose
 * destructor restores the earlier count.
 */
#include "lib/core/WorkerThreads.h"

#include <omp.h>

#include "lib/core/Messages.h"

namespace Quor
{
    void CheckWorkerThreads(int threads)
    {
        if (threads < 1) QUOR_ERROR("Quor::SetWorkerThreads", "Thread count must be at least 1: ", threads);
        if (threads > MaxWorkerThreads)
            QUOR_ERROR("Quor::SetWorkerThreads", "Thread count must be at most ", MaxWorkerThreads, ": ", threads);
    }

    void SetWorkerThreads(int threads)
    {
        CheckWorkerThreads(threads);
        omp_set_num_threads(threads);
    }

    ScopedWorkerThreads::ScopedWorkerThreads(int threads)
    {
        if (threads == 0) return;
        CheckWorkerThreads(threads);
        // Read before the new count is set; it is at least 1, so the destructor's zero test skips
        // only objects made with 0.
        _previous = omp_get_max_threads();
        omp_set_num_threads(threads);
    }

    ScopedWorkerThreads::~ScopedWorkerThreads()
    {
        if (_previous) omp_set_num_threads(_previous);
    }
} // namespace Quor
