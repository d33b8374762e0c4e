// Carrying an exception out of an OpenMP parallel region.
//
// No exception may cross the boundary of a parallel region (the run time would terminate the
// process), so each worker runs its share of the work through `guard`, which catches what it
// throws. The first exception caught is kept, later ones are dropped, and `rethrow`, called by the
// thread that opened the region once the region is over, throws it there. Workers may look at
// `failed` to skip the rest of their work once any has failed.
#pragma once

#include <atomic>
#include <exception>

namespace Quor
{
    class ParallelErrors
    {
    public:
        template <typename Work>
        void guard(Work&& work) noexcept
        {
            try
            {
                work();
            }
            catch (...)
            {
                if (!_failed.exchange(true, std::memory_order_acq_rel)) _first = std::current_exception();
            }
        }

        bool failed() const { return _failed.load(std::memory_order_relaxed); }

        // After the region: throws the first exception caught, if any.
        void rethrow()
        {
            if (_first) std::rethrow_exception(_first);
        }

    private:
        std::atomic<bool> _failed{false};
        std::exception_ptr _first;
    };
} // namespace Quor
