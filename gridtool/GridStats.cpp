/*
 * Walks the grid once and sorts each sample as not a number, infinite or finite; only finite ones
 * reach the range and the sum, so a stray NaN cannot spoil them.
 */
#include "gridtool/GridStats.h"

#include <algorithm>
#include <cmath>

namespace Quor
{
    GridStats ComputeGridStats(const RegularGrid<float, 3>& grid)
    {
        GridStats stats;
        stats.samples = grid.sampleCount();
        // Starting from opposite infinities lets the first finite sample set both ends.
        double lowest = INFINITY, highest = -INFINITY;
        // Compensated summation keeps the mean of millions of samples accurate.
        double sum = 0, carry = 0;
        for (std::uint64_t i = 0; i < stats.samples; i++)
        {
            const float v = grid[i];
            if (std::isnan(v))
            {
                stats.notANumber++;
                continue;
            }
            if (std::isinf(v))
            {
                (v > 0 ? stats.positiveInfinite : stats.negativeInfinite)++;
                continue;
            }
            stats.finite++;
            if (v < 0) stats.negative++;
            if (v == 0)
            {
                stats.zero++;
                if (std::signbit(v)) stats.negativeZero++;
            }
            lowest = std::min(lowest, static_cast<double>(v));
            highest = std::max(highest, static_cast<double>(v));
            const double term = static_cast<double>(v) - carry;
            const double next = sum + term;
            // Holds the rounding error of this addition for the next one: adding 1 to 2^53 leaves
            // the sum unchanged and carry at -1, so the next 1 counts as 2.
            carry = (next - sum) - term;
            sum = next;
        }
        // Otherwise the fields keep their zeros and no division by zero occurs.
        if (stats.finite)
        {
            stats.min = lowest;
            stats.max = highest;
            stats.mean = sum / static_cast<double>(stats.finite);
            stats.maxAbs = std::max(std::fabs(lowest), std::fabs(highest));
        }
        return stats;
    }
} // namespace Quor
