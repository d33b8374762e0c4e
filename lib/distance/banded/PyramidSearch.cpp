#include "lib/distance/banded/PyramidSearch.h"

#include <algorithm>
#include <bit>

#include "lib/distance/banded/BandSearch.h"

namespace Quor
{
    namespace
    {
        constexpr int OrderBits = 20; // of each offset component in an item's order

        std::array<std::int64_t, 3> Reach(const std::vector<NeighborOffset>& table)
        {
            std::array<std::int64_t, 3> reach = {0, 0, 0};
            for (const NeighborOffset& offset : table)
                reach = {std::max<std::int64_t>(reach[0], offset.dx), std::max<std::int64_t>(reach[1], offset.dy),
                         std::max<std::int64_t>(reach[2], offset.dz)};
            return reach;
        }

        std::uint64_t EntryOrder(std::uint64_t dx, std::uint64_t dy, std::uint64_t dz)
        {
            return (dz << (2 * OrderBits)) | (dy << OrderBits) | dx;
        }
    } // namespace

    bool PyramidSearch::Fits(const std::vector<NeighborOffset>& table)
    {
        const std::array<std::int64_t, 3> reach = Reach(table);
        std::uint64_t count = 1;
        for (unsigned int a = 0; a < 3; a++)
        {
            if (reach[a] >= (std::int64_t(1) << OrderBits)) return false;
            count *= static_cast<std::uint64_t>(reach[a] + 1);
        }
        if (count != table.size() || table.empty()) return false;
        for (const NeighborOffset& offset : table)
            if (offset.dx < 0 || offset.dy < 0 || offset.dz < 0) return false;
        return true;
    }

    PyramidSearch::PyramidSearch(const VoxelTriangles& sparse, const OccupancyPyramid& pyramid,
                                 const std::vector<NeighborOffset>& table)
        : _sparse(sparse), _pyramid(pyramid), _table(table), _reach(Reach(table))
    {
        for (unsigned int a = 0; a < 3; a++) _terms[a].assign(static_cast<std::size_t>(_reach[a] + 1), 0.0);
        for (const NeighborOffset& offset : table)
        {
            const int d[3] = {offset.dx, offset.dy, offset.dz};
            for (unsigned int a = 0; a < 3; a++)
                if (d[(a + 1) % 3] == 0 && d[(a + 2) % 3] == 0)
                    _terms[a][static_cast<std::size_t>(d[a])] = offset.lowerBound;
        }
        _queue.reserve(1024);
    }

    void PyramidSearch::resume(std::int64_t x, std::int64_t y, std::int64_t z, const Point<double, 3>& p,
                               std::size_t entry, const CompactTriangle* triangles, std::uint32_t stamp,
                               std::uint32_t* seen, double& bestInOut, int& triangleInOut)
    {
        if (entry >= _table.size()) return;
        const NeighborOffset& first = _table[entry];
        const double firstBound = first.lowerBound;
        const std::uint64_t firstOrder =
            EntryOrder(static_cast<std::uint64_t>(first.dx), static_cast<std::uint64_t>(first.dy),
                       static_cast<std::uint64_t>(first.dz));
        const std::int64_t centre[3] = {x, y, z};
        std::int64_t lo[3], hi[3];
        for (unsigned int a = 0; a < 3; a++)
        {
            lo[a] = std::max<std::int64_t>(0, centre[a] - _reach[a]);
            hi[a] = std::min<std::int64_t>(std::int64_t(_sparse.res[a]) - 1, centre[a] + _reach[a]);
        }
        const double* terms[3] = {_terms[0].data(), _terms[1].data(), _terms[2].data()};
        double best = bestInOut;
        int triangle = triangleInOut;

        // The least bound over the box voxels of block (i, j, k) of `level`; false when the block
        // lies outside the box.
        const auto blockBound = [&](int level, const std::uint32_t index[3], double& bound)
        {
            std::int64_t gap[3];
            for (unsigned int a = 0; a < 3; a++)
            {
                const std::int64_t start = std::max(lo[a], std::int64_t(index[a]) << level);
                const std::int64_t end = std::min(hi[a], ((std::int64_t(index[a]) + 1) << level) - 1);
                if (start > end) return false;
                gap[a] = centre[a] < start ? start - centre[a] : (centre[a] > end ? centre[a] - end : 0);
            }
            bound = terms[0][gap[0]] + terms[1][gap[1]] + terms[2][gap[2]];
            return true;
        };

        _queue.clear();
        const std::uint32_t root[3] = {0, 0, 0};
        double rootBound = 0;
        if (blockBound(_pyramid.top(), root, rootBound)) _queue.push_back({rootBound, 0, 0, 0, 0, _pyramid.top()});
        std::uint64_t group = ~std::uint64_t(0); // the entry of the voxels being measured
        while (!_queue.empty())
        {
            std::pop_heap(_queue.begin(), _queue.end(), Later);
            const Item item = _queue.back();
            _queue.pop_back();
            if (item.level == 0)
            {
                const std::uint64_t order = item.order >> 4;
                if (item.bound > best && order != group) break;
                // Entries before `entry` are walked already.
                if (item.bound < firstBound || (item.bound == firstBound && order < firstOrder)) continue;
                group = order;
                const int *begin = nullptr, *end = nullptr;
                _sparse.range(item.i, item.j, item.k, begin, end);
                MeasureTriangles(begin, end, p, stamp, seen, triangles, best, triangle);
                continue;
            }
            // Any voxel of this block or after it has a greater bound than the voxels measured so
            // far (blocks come first among equal bounds), so it would stop the walk.
            if (item.bound > best) break;
            const int level = item.level - 1;
            for (std::uint8_t mask = _pyramid.children(item.level, item.i, item.j, item.k); mask; mask &= mask - 1)
            {
                const unsigned int c = static_cast<unsigned int>(std::countr_zero(mask));
                const std::uint32_t index[3] = {2 * item.i + (c & 1), 2 * item.j + ((c >> 1) & 1),
                                                2 * item.k + (c >> 2)};
                double bound = 0;
                // A bound beyond the best stops the walk when it comes up, so it need not be queued.
                if (!blockBound(level, index, bound) || bound > best) continue;
                std::uint64_t order = 0;
                if (level == 0)
                {
                    std::uint64_t magnitude[3], signs = 0;
                    for (unsigned int a = 0; a < 3; a++)
                    {
                        const std::int64_t d = std::int64_t(index[a]) - centre[a];
                        magnitude[a] = static_cast<std::uint64_t>(d < 0 ? -d : d);
                        signs = (signs << 1) | (d < 0 ? 1u : 0u);
                    }
                    // signs holds x, y, z from high to low; the walk varies z slowest.
                    const std::uint64_t zyx = ((signs & 1) << 2) | (signs & 2) | (signs >> 2);
                    order = (EntryOrder(magnitude[0], magnitude[1], magnitude[2]) << 4) | (zyx << 1) | 1;
                }
                _queue.push_back({bound, order, index[0], index[1], index[2], level});
                std::push_heap(_queue.begin(), _queue.end(), Later);
            }
        }
        bestInOut = best;
        triangleInOut = triangle;
    }
} // namespace Quor
