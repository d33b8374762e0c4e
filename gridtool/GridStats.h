// Summary figures of a float grid: the range and mean of its finite samples and how many
// samples are negative, zero, infinite or not a number. One pass, no allocation.
#pragma once

#include <cstdint>

#include "lib/grid/RegularGrid.h"

namespace Quor
{
    struct GridStats
    {
        std::uint64_t samples = 0;
        std::uint64_t finite = 0;
        double min = 0; // of the finite samples; 0 when there are none
        double max = 0;
        double mean = 0;
        double maxAbs = 0;
        std::uint64_t negative = 0;     // finite and below zero
        std::uint64_t zero = 0;         // +0 and -0
        std::uint64_t negativeZero = 0; // of those, the ones with the sign bit set
        std::uint64_t positiveInfinite = 0;
        std::uint64_t negativeInfinite = 0;
        std::uint64_t notANumber = 0;
    };

    GridStats ComputeGridStats(const RegularGrid<float, 3>& grid);
} // namespace Quor
