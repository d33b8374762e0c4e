// A dense grid of samples, x fastest: sample (x, y, z) sits at (z * res[1] + y) * res[0] + x.
//
// The grid owns its array. `resize` allocates without initialising plain element types; every
// user fills all samples. `reshape` reuses the array for another resolution of the same count.
// Element counts and flat indices are 64-bit. Grids are move-only. Grid files (the samples of a
// 3-D float grid on disk) are written and read by GridFile.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace Quor
{
    template <typename T, unsigned int Dim>
    class RegularGrid
    {
    public:
        std::array<unsigned int, Dim> res{};

        RegularGrid() = default;
        RegularGrid(RegularGrid&&) noexcept = default;
        RegularGrid& operator=(RegularGrid&&) noexcept = default;
        RegularGrid(const RegularGrid&) = delete;
        RegularGrid& operator=(const RegularGrid&) = delete;

        // Releases the current array and allocates one for the new resolution (none when the
        // product is 0). Throws std::bad_alloc when the array cannot be had.
        void resize(const std::array<unsigned int, Dim>& newRes)
        {
            _samples.reset();
            res = newRes;
            const std::size_t count = sampleCount();
            if (count) _samples.reset(new T[count]);
        }
        template <typename... Sizes>
        void resize(Sizes... sizes)
        {
            static_assert(sizeof...(Sizes) == Dim);
            resize(std::array<unsigned int, Dim>{static_cast<unsigned int>(sizes)...});
        }

        // Gives the grid another resolution with the same sample count, keeping the array and its
        // samples as they are (in storage order). Returns false, changing nothing, when the
        // counts differ.
        bool reshape(const std::array<unsigned int, Dim>& newRes)
        {
            std::size_t count = 1;
            for (unsigned int d = 0; d < Dim; d++)
            {
                if (newRes[d] && count > SIZE_MAX / sizeof(T) / newRes[d]) return false;
                count *= newRes[d];
            }
            if (count != sampleCount()) return false;
            res = newRes;
            return true;
        }

        // Asks the kernel to back the array with 2 MiB pages where it can (transparent huge pages).
        // Call it after resize and before the samples are first written: a large array then costs
        // a few hundred page faults instead of hundreds of thousands, and walks across slices need
        // few TLB entries. Only the 2 MiB-aligned interior of the array is advised; the contents
        // and the owner of the memory do not change. Does nothing where the hint is unknown.
        void adviseLargePages()
        {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
            constexpr std::uintptr_t page = std::uintptr_t(1) << 21;
            if (!_samples) return;
            const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(_samples.get());
            const std::uintptr_t last = first + sampleCount() * sizeof(T);
            const std::uintptr_t begin = (first + page - 1) & ~(page - 1), end = last & ~(page - 1);
            // Only a hint: a refusal leaves ordinary pages.
            if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#endif
        }

        std::size_t sampleCount() const
        {
            std::size_t count = 1;
            for (unsigned int d = 0; d < Dim; d++)
            {
                if (res[d] && count > SIZE_MAX / sizeof(T) / res[d]) throw std::bad_alloc();
                count *= res[d];
            }
            return count;
        }

        T* samples() { return _samples.get(); }
        const T* samples() const { return _samples.get(); }
        T& operator[](std::size_t i) { return _samples[i]; }
        const T& operator[](std::size_t i) const { return _samples[i]; }

        std::size_t index(unsigned int x, unsigned int y, unsigned int z) const
        {
            static_assert(Dim == 3);
            return (static_cast<std::size_t>(z) * res[1] + y) * res[0] + x;
        }
        T& operator()(unsigned int x, unsigned int y, unsigned int z) { return _samples[index(x, y, z)]; }
        const T& operator()(unsigned int x, unsigned int y, unsigned int z) const { return _samples[index(x, y, z)]; }

    private:
        std::unique_ptr<T[]> _samples;
    };

} // namespace Quor
