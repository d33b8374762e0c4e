#include "lib/distance/banded/NeighborTable.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>

#include "lib/core/Messages.h"

namespace Quor
{
    double NeighborOffset::LowerBound(int dx, int dy, int dz, const std::array<double, 3>& spacing)
    {
        // Term by term: for equal power-of-two sides this is the bits of h^2 times the sum of the
        // squared gaps, since each scaling is exact.
        double sum = 0;
        const int offset[3] = {dx, dy, dz};
        for (unsigned int a = 0; a < 3; a++)
            if (offset[a] != 0)
            {
                const double gap = std::abs(static_cast<double>(offset[a])) - 0.5;
                sum += gap * gap * (spacing[a] * spacing[a]);
            }
        return sum;
    }

    double NeighborOffset::LowerBound(int dx, int dy, int dz, double h) { return LowerBound(dx, dy, dz, {h, h, h}); }

    std::vector<NeighborOffset> NeighborTable(unsigned int radius, unsigned int side, double h)
    {
        return NeighborTable(radius, {side, side, side}, {h, h, h});
    }

    std::vector<NeighborOffset> NeighborTable(unsigned int radius, const std::array<unsigned int, 3>& res,
                                              const std::array<double, 3>& spacing)
    {
        // Offsets of n_a voxels or more along axis a reach nothing, so the box never needs to be
        // larger there.
        std::uint64_t o[3];
        for (unsigned int a = 0; a < 3; a++) o[a] = (res[a] ? std::min<std::uint64_t>(radius, res[a] - 1) : 0) + 1;
        const unsigned int side = std::max({res[0], res[1], res[2]});
        if (o[0] > (UINT64_MAX / o[1]) / o[2] || o[0] * o[1] * o[2] > std::vector<NeighborOffset>().max_size())
            QUOR_ERROR("Quor::NeighborTable", "Search box too large: radius ", radius, " in a grid of side ", side);
        const std::uint64_t count = o[0] * o[1] * o[2];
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
        for (std::uint64_t dz = 0; dz < o[2]; dz++)
            for (std::uint64_t dy = 0; dy < o[1]; dy++)
                for (std::uint64_t dx = 0; dx < o[0]; dx++)
                {
                    NeighborOffset entry;
                    entry.dx = static_cast<int>(dx);
                    entry.dy = static_cast<int>(dy);
                    entry.dz = static_cast<int>(dz);
                    entry.lowerBound = NeighborOffset::LowerBound(entry.dx, entry.dy, entry.dz, spacing);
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
