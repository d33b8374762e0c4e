// Runs a call with a given number of OpenMP worker threads, for tests that check that a result
// does not depend on it.
#pragma once

#include <omp.h>

namespace QuorTest
{
    // Returns f()'s result; the previous thread count is restored even when f throws.
    template <typename F>
    auto WithThreads(int threads, F&& f)
    {
        struct Restore
        {
            int previous;
            ~Restore() { omp_set_num_threads(previous); }
        } restore{omp_get_max_threads()};
        omp_set_num_threads(threads);
        return f();
    }
} // namespace QuorTest
