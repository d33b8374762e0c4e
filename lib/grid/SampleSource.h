// A grid's float samples handed to a writer run after run, so that the writers can write a grid
// that is not in memory as a whole (slicesdf under a memory budget keeps its result in a scratch
// file), and the same bytes as from an array.
#pragma once

#include <cstddef>

namespace Quor
{
    class SampleSource
    {
    public:
        // The most samples a writer asks for at once: 256 KiB of floats.
        static constexpr std::size_t RunSamples = std::size_t(1) << 16;

        virtual ~SampleSource() = default;

        // Samples [first, first + count) of the grid, x fastest, count at most RunSamples; the
        // pointer is good until the next call. Writers ask for consecutive runs from 0 on.
        // Throws when the samples cannot be had.
        virtual const float* run(std::size_t first, std::size_t count) = 0;

        // Every sample at once when the grid is in memory, else null: for the writers that need
        // them all together (OpenVDB's tree).
        virtual const float* whole() { return nullptr; }
    };

    // The samples of an array in memory; the runs point into it.
    class ArraySamples final : public SampleSource
    {
    public:
        explicit ArraySamples(const float* samples) : _samples(samples) {}
        const float* run(std::size_t first, std::size_t) override { return _samples + first; }
        const float* whole() override { return _samples; }

    private:
        const float* _samples;
    };
} // namespace Quor
