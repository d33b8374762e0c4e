// How many OpenMP worker threads a call runs on.
#pragma once

namespace Quor
{
    // The most worker threads accepted. The OpenMP run time crashes on some counts far above the
    // processor count, and no machine gains from more.
    constexpr int MaxWorkerThreads = 4096;

    // Throws unless 1 <= threads <= MaxWorkerThreads.
    void CheckWorkerThreads(int threads);

    // Sets the OpenMP thread count for every later parallel loop of the process (checked first).
    void SetWorkerThreads(int threads);

    // For the life of the object, parallel loops opened by this thread use `threads` workers; the
    // count before is restored at the end. A count of 0 changes nothing (the caller's setting
    // holds); other counts are checked as by CheckWorkerThreads. For options structs' `threads`.
    class ScopedWorkerThreads
    {
    public:
        explicit ScopedWorkerThreads(int threads);
        ~ScopedWorkerThreads();
        ScopedWorkerThreads(const ScopedWorkerThreads&) = delete;
        ScopedWorkerThreads& operator=(const ScopedWorkerThreads&) = delete;

    private:
        int _previous = 0; // 0: nothing to restore
    };
} // namespace Quor
