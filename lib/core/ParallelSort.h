// Sorting on the worker threads: each worker sorts a run of its own, then pairs of runs are merged
// in rounds, every merge of a round on a worker. The one buffer is taken before any worker
// starts, so running out of memory is an exception on the calling thread; nothing inside the
// workers allocates. The order must be strict and total on the values given (no two compare
// equal) for the result not to depend on the number of workers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <omp.h>

namespace Quor
{
    template <typename T, typename Less>
    void ParallelSort(std::vector<T>& values, Less less)
    {
        const std::int64_t n = static_cast<std::int64_t>(values.size());
        const std::int64_t workers = std::max(1, omp_get_max_threads());
        const std::int64_t runs = std::min<std::int64_t>(workers, std::max<std::int64_t>(1, n / 4096));
        if (runs == 1)
        {
            std::sort(values.begin(), values.end(), less);
            return;
        }
        std::vector<T> buffer(values.size());
        const auto bound = [&](std::int64_t run)
        { return values.size() * static_cast<std::size_t>(run) / static_cast<std::size_t>(runs); };
#pragma omp parallel for schedule(static, 1)
        for (std::int64_t r = 0; r < runs; r++)
            std::sort(values.begin() + bound(r), values.begin() + bound(r + 1), less);
        T* from = values.data();
        T* to = buffer.data();
        for (std::int64_t width = 1; width < runs; width *= 2)
        {
#pragma omp parallel for schedule(static, 1)
            for (std::int64_t r = 0; r < runs; r += 2 * width)
            {
                const std::size_t lo = bound(r), mid = bound(std::min(r + width, runs)),
                                  hi = bound(std::min(r + 2 * width, runs));
                std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, less);
            }
            std::swap(from, to);
        }
        if (from != values.data()) values.swap(buffer);
    }
} // namespace Quor
