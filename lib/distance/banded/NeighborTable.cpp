#include "lib/distance/banded/NeighborTable.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>

#include "lib/core/Messages.h"

namespace Quor
{
    double NeighborOffset::LowerBound(int dx, int dy, int dz, double h)
    {
        double sum = 0;
        for (const int c : {dx, dy, dz})
            if (c != 0)
            {
                const double gap = std::abs(static_cast<double>(c)) - 0.5;
                sum += gap * gap;
            }
        return h * h * sum;
    }

    std::vector<NeighborOffset> NeighborTable(unsigned int radius, unsigned int side, double h)
    {
        // Offsets of side voxels or more reach nothing, so the box never needs to be larger.
        const std::uint64_t reach = side ? std::min<std::uint64_t>(radius, side - 1) : 0;
        const std::uint64_t o = reach + 1;
        if (o > (UINT64_MAX / o) / o || o * o * o > std::vector<NeighborOffset>().max_size())
            QUOR_ERROR("Quor::NeighborTable", "Search box too large: radius ", radius, " in a grid of side ", side);
        const std::uint64_t count = o * o * o;
        std::vector<NeighborOffset> table;
        try
        {
            table.reserve(static_cast<std::size_t>(count));
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR("Quor::NeighborTable", "Cannot allocate a neighbour table of ", count, " offsets for radius ",
                       radius);
        }
        for (std::uint64_t dz = 0; dz < o; dz++)
            for (std::uint64_t dy = 0; dy < o; dy++)
                for (std::uint64_t dx = 0; dx < o; dx++)
                {
                    NeighborOffset entry;
                    entry.dx = static_cast<int>(dx);
                    entry.dy = static_cast<int>(dy);
                    entry.dz = static_cast<int>(dz);
                    entry.lowerBound = NeighborOffset::LowerBound(entry.dx, entry.dy, entry.dz, h);
                    table.push_back(entry);
                }
        // Equal bounds may come in any order; a total order keeps the table the same everywhere.
        std::sort(table.begin(), table.end(),
                  [](const NeighborOffset& a, const NeighborOffset& b)
                  {
                      if (a.lowerBound != b.lowerBound) return a.lowerBound < b.lowerBound;
                      if (a.dz != b.dz) return a.dz < b.dz;
                      if (a.dy != b.dy) return a.dy < b.dy;
                      return a.dx < b.dx;
                  });
        return table;
    }
} // namespace Quor
