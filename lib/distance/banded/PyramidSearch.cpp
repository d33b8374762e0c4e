#include "lib/distance/banded/PyramidSearch.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "lib/distance/banded/BandSearch.h"

namespace Quor
{
    namespace
    {
        constexpr int OrderBits = 20;         // of each offset component in an item's order
        constexpr std::int64_t RunLength = 8; // voxels along x that share one gathering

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
        // The voxel's diagonal, from the terms of one-voxel gaps: (h / 2)^2 each.
        double diagonal2 = 0;
        for (unsigned int a = 0; a < 3; a++)
            if (_reach[a] > 0) diagonal2 += 4 * _terms[a][1];
        _diagonal = std::sqrt(diagonal2);
        _queue.reserve(1024);
    }

    // The search box of one voxel: its centre, its voxel range along each axis, and the bounds
    // and walk orders of blocks and voxels relative to it.
    struct PyramidSearch::Box
    {
        // The voxel; for a run of voxels along x, its first and last x in near[0] and far[0].
        std::int64_t centre[3], near[3], far[3], lo[3], hi[3];
        const double* terms[3];

        // The least bound, from the voxel (or any voxel of the run), over the box voxels of block
        // `index` of `level`; false when the block lies outside the box.
        bool bound(int level, const std::uint32_t index[3], double& out) const
        {
            std::int64_t gap[3];
            for (unsigned int a = 0; a < 3; a++)
            {
                const std::int64_t start = std::max(lo[a], std::int64_t(index[a]) << level);
                const std::int64_t end = std::min(hi[a], ((std::int64_t(index[a]) + 1) << level) - 1);
                if (start > end) return false;
                gap[a] = far[a] < start ? start - far[a] : (near[a] > end ? near[a] - end : 0);
            }
            out = terms[0][gap[0]] + terms[1][gap[1]] + terms[2][gap[2]];
            return true;
        }

        // A voxel's order: its entry's dz, dy, dx, then the signs of its offset as the walk takes
        // the mirror images (z slowest), then 1.
        std::uint64_t order(const std::uint32_t index[3]) const
        {
            std::uint64_t magnitude[3], zyx = 0;
            for (unsigned int a = 0; a < 3; a++)
            {
                const std::int64_t d = std::int64_t(index[a]) - centre[a];
                magnitude[a] = static_cast<std::uint64_t>(d < 0 ? -d : d);
                zyx |= std::uint64_t(d < 0 ? 1 : 0) << a;
            }
            return (EntryOrder(magnitude[0], magnitude[1], magnitude[2]) << 4) | (zyx << 1) | 1;
        }
    };

    void PyramidSearch::resume(std::int64_t x, std::int64_t y, std::int64_t z, const Point<double, 3>& p,
                               std::size_t entry, const CompactTriangle* triangles, SearchMarks& marks,
                               std::uint32_t stamp, double& best, int& triangle)
    {
        if (entry >= _table.size()) return;
        Box box;
        box.centre[0] = x, box.centre[1] = y, box.centre[2] = z;
        for (unsigned int a = 0; a < 3; a++)
        {
            box.near[a] = box.far[a] = box.centre[a];
            box.lo[a] = std::max<std::int64_t>(0, box.centre[a] - _reach[a]);
            box.hi[a] = std::min<std::int64_t>(std::int64_t(_sparse.res[a]) - 1, box.centre[a] + _reach[a]);
            box.terms[a] = _terms[a].data();
        }
        const NeighborOffset& first = _table[entry];
        const Key from{first.lowerBound,
                       EntryOrder(static_cast<std::uint64_t>(first.dx), static_cast<std::uint64_t>(first.dy),
                                  static_cast<std::uint64_t>(first.dz))};

        // A bound on the voxels that the walk can still measure: after the walked entries, it
        // measures only voxels whose bound is at most the best so far, and the best falls at
        // least to a triangle's distance once the triangle's voxel is measured. So any occupied
        // voxel q of the box and any triangle t of it bound them by max(bound of q, distance of
        // t); the voxel that held the last nearest triangle is a close one to try.
        double reach = best;
        if (!(reach < std::numeric_limits<double>::infinity()) && _hint[0] >= 0)
        {
            const std::uint32_t q[3] = {std::uint32_t(_hint[0]), std::uint32_t(_hint[1]), std::uint32_t(_hint[2])};
            double bound = 0;
            if (box.bound(0, q, bound))
            {
                const int *begin = nullptr, *end = nullptr;
                _sparse.range(q[0], q[1], q[2], begin, end);
                double nearest = std::numeric_limits<double>::infinity();
                for (const int* t = begin; t != end; t++) nearest = std::min(nearest, triangles[*t].Distance2(p));
                reach = std::max(bound, nearest);
            }
        }
        if (reach < std::numeric_limits<double>::infinity())
        {
            if (_gathered(box, reach, from, p, triangles, stamp, marks.seen(), best, triangle)) return;
            // The walk went on past the reach, which the reach rules out; the descent needs none.
            stamp = marks.nextVoxel();
            best = std::numeric_limits<double>::infinity();
            triangle = -1;
            _queued(box, Key{0, 0}, p, triangles, stamp, marks.seen(), best, triangle);
            return;
        }
        _queued(box, from, p, triangles, stamp, marks.seen(), best, triangle);
    }

    bool PyramidSearch::_gathered(const Box& box, double reach, const Key& from, const Point<double, 3>& p,
                                  const CompactTriangle* triangles, std::uint32_t stamp, std::uint32_t* seen,
                                  double& bestInOut, int& triangleInOut)
    {
        // Every occupied voxel of the box within the reach, from those of the run.
        if (!(_run.reach >= reach && _run.y == box.centre[1] && _run.z == box.centre[2] &&
              _run.first <= box.centre[0] && box.centre[0] <= _run.last))
            _gatherRun(box, reach);
        _voxels.clear();
        const std::int64_t x = box.centre[0], y = box.centre[1], z = box.centre[2];
        for (const std::array<std::uint32_t, 3>& q : _run.voxels)
        {
            if (q[0] < box.lo[0] || q[0] > box.hi[0]) continue;
            const double bound = box.terms[0][std::abs(std::int64_t(q[0]) - x)] +
                                 box.terms[1][std::abs(std::int64_t(q[1]) - y)] +
                                 box.terms[2][std::abs(std::int64_t(q[2]) - z)];
            if (bound > reach) continue;
            _voxels.push_back({bound, box.order(q.data()), q[0], q[1], q[2], 0});
        }
        std::sort(_voxels.begin(), _voxels.end(), [](const Item& a, const Item& b) { return Later(b, a); });
        double best = bestInOut;
        int triangle = triangleInOut;
        std::uint64_t group = ~std::uint64_t(0);
        bool stopped = false;
        for (const Item& voxel : _voxels)
        {
            const std::uint64_t order = voxel.order >> 4;
            if (voxel.bound > best && order != group)
            {
                stopped = true;
                break;
            }
            if (voxel.bound < from.bound || (voxel.bound == from.bound && order < from.order)) continue;
            group = order;
            const int *begin = nullptr, *end = nullptr;
            _sparse.range(voxel.i, voxel.j, voxel.k, begin, end);
            const int before = triangle;
            MeasureTriangles(begin, end, p, stamp, seen, triangles, best, triangle);
            if (triangle != before) _hint = {voxel.i, voxel.j, voxel.k};
        }
        bestInOut = best;
        triangleInOut = triangle;
        // Past the last gathered voxel every voxel's bound exceeds the reach, so the walk stops
        // there too once the best is within the reach.
        return stopped || best <= reach;
    }

    void PyramidSearch::_gatherRun(const Box& voxel, double reach)
    {
        // The run: the next voxels along x, with a reach grown by a voxel diagonal so that
        // their own reaches, a voxel or so farther, still fall within it.
        Box box = voxel;
        box.far[0] = std::min<std::int64_t>(voxel.centre[0] + RunLength - 1, std::int64_t(_sparse.res[0]) - 1);
        box.hi[0] = std::min<std::int64_t>(box.far[0] + _reach[0], std::int64_t(_sparse.res[0]) - 1);
        const double grown = std::sqrt(reach) + _diagonal;
        _run.reach = std::max(reach, grown * grown);
        _run.first = voxel.centre[0];
        _run.last = box.far[0];
        _run.y = voxel.centre[1];
        _run.z = voxel.centre[2];
        _run.voxels.clear();
        _stack.clear();
        _stack.push_back({0, 0, 0, 0, 0, _pyramid.top()});
        while (!_stack.empty())
        {
            const Item block = _stack.back();
            _stack.pop_back();
            const int level = block.level - 1;
            for (std::uint8_t mask = _pyramid.children(block.level, block.i, block.j, block.k); mask; mask &= mask - 1)
            {
                const unsigned int c = static_cast<unsigned int>(std::countr_zero(mask));
                const std::uint32_t index[3] = {2 * block.i + (c & 1), 2 * block.j + ((c >> 1) & 1),
                                                2 * block.k + (c >> 2)};
                double bound = 0;
                if (!box.bound(level, index, bound) || bound > _run.reach) continue;
                if (level == 0)
                    _run.voxels.push_back({index[0], index[1], index[2]});
                else
                    _stack.push_back({bound, 0, index[0], index[1], index[2], level});
            }
        }
    }

    void PyramidSearch::_queued(const Box& box, const Key& from, const Point<double, 3>& p,
                                const CompactTriangle* triangles, std::uint32_t stamp, std::uint32_t* seen,
                                double& bestInOut, int& triangleInOut)
    {
        double best = bestInOut;
        int triangle = triangleInOut;
        _queue.clear();
        const std::uint32_t root[3] = {0, 0, 0};
        double rootBound = 0;
        if (box.bound(_pyramid.top(), root, rootBound)) _queue.push_back({rootBound, 0, 0, 0, 0, _pyramid.top()});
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
                // Entries before `from` are walked already.
                if (item.bound < from.bound || (item.bound == from.bound && order < from.order)) continue;
                group = order;
                const int *begin = nullptr, *end = nullptr;
                _sparse.range(item.i, item.j, item.k, begin, end);
                const int before = triangle;
                MeasureTriangles(begin, end, p, stamp, seen, triangles, best, triangle);
                if (triangle != before) _hint = {item.i, item.j, item.k};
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
                if (!box.bound(level, index, bound) || bound > best) continue;
                _queue.push_back({bound, level == 0 ? box.order(index) : 0, index[0], index[1], index[2], level});
                std::push_heap(_queue.begin(), _queue.end(), Later);
            }
        }
        bestInOut = best;
        triangleInOut = triangle;
    }
} // namespace Quor
