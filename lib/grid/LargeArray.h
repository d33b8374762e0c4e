// An array of trivially destructible elements on 2 MiB pages where the kernel allows
// (transparent huge pages), left unconstructed for the caller.
//
// Arrays read at scattered places or walked slice by slice over hundreds of megabytes miss the
// TLB on nearly every read with 4 KiB pages. The hint is given before the first write. A size
// that cannot be had is a thrown error report naming the caller's function and what the array
// holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include <sys/mman.h>

#include "lib/core/Messages.h"

namespace Quor
{
    template <typename T>
    class LargeArray
    {
        static_assert(std::is_trivially_destructible_v<T>);
        static constexpr std::size_t Page = std::size_t(1) << 21;
        struct Free
        {
            void operator()(void* memory) const { std::free(memory); }
        };
        std::unique_ptr<void, Free> _memory;
        std::size_t _count = 0;

    public:
        LargeArray(std::size_t count, const char* function, const char* what) : _count(count)
        {
            if (!count) return;
            if (count > (SIZE_MAX - Page) / sizeof(T))
                QUOR_ERROR(function, "Cannot allocate the ", what, " of ", count, " items");
            const std::size_t bytes = (count * sizeof(T) + Page - 1) / Page * Page;
            _memory.reset(std::aligned_alloc(Page, bytes));
            if (!_memory) QUOR_ERROR(function, "Cannot allocate the ", what, " of ", count, " items");
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            (void)::madvise(_memory.get(), bytes, MADV_HUGEPAGE); // only a hint
#endif
        }

        T* data() const { return static_cast<T*>(_memory.get()); }
        std::size_t size() const { return _count; }
    };
} // namespace Quor
