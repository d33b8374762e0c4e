// A dense grid of samples, x fastest: sample (x, y, z) sits at (z * res[1] + y) * res[0] + x.
//
// The grid owns its array. `resize` allocates without initialising plain element types; every
// user fills all samples. `reshape` reuses the array for another resolution of the same count.
// Element counts and flat indices are 64-bit. Grids are move-only.
//
// Grid file (written by RegularGrid<float,3>::Write, byte for byte):
//   "G3\n", "1 FLOAT\n", "<res0> <res1> <res2>\n",
//   four lines of the 4x4 grid-to-model transform, row by row, each entry "%f",
//   then res0*res1*res2 little-endian 32-bit floats in storage order, nothing after them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "lib/core/Matrix.h"

namespace Quor
{
    template <typename T> struct GridElementName;
    template <> struct GridElementName<char> { static constexpr const char* name = "CHAR"; };
    template <> struct GridElementName<unsigned char> { static constexpr const char* name = "UNSIGNED_CHAR"; };
    template <> struct GridElementName<int> { static constexpr const char* name = "INT"; };
    template <> struct GridElementName<unsigned int> { static constexpr const char* name = "UNSIGNED_INT"; };
    template <> struct GridElementName<float> { static constexpr const char* name = "FLOAT"; };
    template <> struct GridElementName<double> { static constexpr const char* name = "DOUBLE"; };

    // The bytes before the samples: the seven header lines.
    std::string GridFileHeader(const unsigned int res[3], const XForm<float, 4>& gridToModel);
    void WriteGridFile(const std::string& fileName, const unsigned int res[3], const float* samples,
                       const XForm<float, 4>& gridToModel);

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

        // Writes one grid file. A regular target is replaced only once everything is written,
        // so a failed run leaves an older file as it was; a target that exists and is not a
        // regular file (a device, a FIFO) is written directly. Failures are error reports.
        static void Write(const std::string& fileName, const unsigned int res[3], const float* samples,
                          const XForm<float, 4>& gridToModel)
        {
            static_assert(std::is_same_v<T, float> && Dim == 3, "grid files hold 3-D float grids");
            WriteGridFile(fileName, res, samples, gridToModel);
        }

    private:
        std::unique_ptr<T[]> _samples;
    };

} // namespace Quor
