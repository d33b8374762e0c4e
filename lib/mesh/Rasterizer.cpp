#include "Rasterizer.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <new>

#include "lib/Messages.h"

namespace Quor
{
    namespace
    {
        using Triangle = Simplex<double, 3, 2>;

        // Split with the parts handed to callbacks instead of lists, so that the facet splits
        // inside a split and the octree cuts need no heap. Each callback sees its side's parts in
        // the order in which Split appends them.
        template <unsigned int K, typename OnBack, typename OnFront>
        void SplitInto(const Simplex<double, 3, K>& simplex, const double* values, OnBack&& onBack, OnFront&& onFront)
        {
            bool anyPositive = false, anyNegative = false;
            for (unsigned int k = 0; k <= K; k++)
            {
                if (values[k] > 0) anyPositive = true;
                if (values[k] < 0) anyNegative = true;
            }
            if (!anyPositive)
            {
                onBack(simplex);
                return;
            }
            if (!anyNegative)
            {
                onFront(simplex);
                return;
            }
            if constexpr (K > 0)
            {
                // The last edge whose ends lie strictly on opposite sides.
                unsigned int a = 0, b = 0;
                for (unsigned int i = 0; i < K; i++)
                    for (unsigned int j = i + 1; j <= K; j++)
                        if ((values[i] > 0 && values[j] < 0) || (values[i] < 0 && values[j] > 0))
                        {
                            a = i;
                            b = j;
                        }
                const double t = values[a] / (values[a] - values[b]);
                const Point<double, 3> crossing = simplex[a] * (1 - t) + simplex[b] * t;

                // The crossing point replaces corner j in every part of the facet opposite j, which
                // keeps the turning sense of the simplex.
                for (const unsigned int j : {a, b})
                {
                    Simplex<double, 3, K - 1> facet;
                    double facetValues[K];
                    for (unsigned int m = 0, n = 0; m <= K; m++)
                        if (m != j)
                        {
                            facet[n] = simplex[m];
                            facetValues[n] = values[m];
                            n++;
                        }
                    const auto lift = [&](const Simplex<double, 3, K - 1>& part)
                    {
                        Simplex<double, 3, K> lifted;
                        for (unsigned int m = 0; m < K; m++)
                            lifted[m < j ? m : m + 1] = part[m];
                        lifted[j] = crossing;
                        return lifted;
                    };
                    SplitInto<K - 1>(
                        facet, facetValues, [&](const Simplex<double, 3, K - 1>& part) { onBack(lift(part)); },
                        [&](const Simplex<double, 3, K - 1>& part) { onFront(lift(part)); });
                }
            }
        }

        // Cell coordinate of a unit-cube coordinate at a level of 2^level cells, truncated toward
        // zero and clamped to the cells that exist: the face plane 1 belongs to the last cell.
        unsigned int CellCoordinate(double coordinate, unsigned int level)
        {
            const double cells = static_cast<double>(1u << level); // scaling by it is exact
            const double scaled = coordinate * cells;
            const double last = cells - 1;
            if (!(scaled > 0)) return 0;
            if (scaled >= last) return static_cast<unsigned int>(last);
            return static_cast<unsigned int>(scaled);
        }

        // Half the square root of the Gram determinant of the edge vectors from corner 0: zero or
        // not a number for a degenerate triangle.
        double Area(const Triangle& t)
        {
            const Point<double, 3> e1 = t[1] - t[0], e2 = t[2] - t[0];
            const double g11 = Point<double, 3>::Dot(e1, e1), g22 = Point<double, 3>::Dot(e2, e2);
            const double g12 = Point<double, 3>::Dot(e1, e2), g21 = Point<double, 3>::Dot(e2, e1);
            return std::sqrt((g11 * g22 - g21 * g12) * 0.25);
        }

        // A triangle split by one plane gives at most three parts, so the three mid-plane cuts of
        // a cell give at most 27.
        constexpr std::size_t MaxCellParts = 27;

        // The parts of one cell with their child groups. The slots are left uninitialised: a
        // cell's cut writes only the few it uses, and zeroing all of them at every step down the
        // octree would cost more than the cutting.
        struct CellParts
        {
            union Slot
            {
                Triangle piece;
                Slot() {}
            };
            Slot slots[MaxCellParts];
            unsigned char groups[MaxCellParts];
            std::size_t count = 0;

            const Triangle& operator[](std::size_t p) const { return slots[p].piece; }
            void add(const Triangle& piece, unsigned int group)
            {
                slots[count].piece = piece;
                groups[count] = static_cast<unsigned char>(group);
                count++;
            }
        };
    } // namespace

    template <unsigned int K>
    void Rasterizer<double, 3>::Split(const Simplex<double, 3, K>& simplex, const double values[K + 1],
                                      std::vector<Simplex<double, 3, K>>& back,
                                      std::vector<Simplex<double, 3, K>>& front)
    {
        SplitInto<K>(
            simplex, values, [&](const Simplex<double, 3, K>& part) { back.push_back(part); },
            [&](const Simplex<double, 3, K>& part) { front.push_back(part); });
    }

    template void Rasterizer<double, 3>::Split<0>(const Simplex<double, 3, 0>&, const double[1],
                                                  std::vector<Simplex<double, 3, 0>>&,
                                                  std::vector<Simplex<double, 3, 0>>&);
    template void Rasterizer<double, 3>::Split<1>(const Simplex<double, 3, 1>&, const double[2],
                                                  std::vector<Simplex<double, 3, 1>>&,
                                                  std::vector<Simplex<double, 3, 1>>&);
    template void Rasterizer<double, 3>::Split<2>(const Simplex<double, 3, 2>&, const double[3],
                                                  std::vector<Simplex<double, 3, 2>>&,
                                                  std::vector<Simplex<double, 3, 2>>&);

    XForm<double, 4> Rasterizer<double, 3>::_ModelToUnitCube(const SimplicialComplex<double, 3, 2>& complex,
                                                             double scale)
    {
        static const char* const function = "Quor::Rasterizer<double,3>::_ModelToUnitCube";
        const std::size_t count = complex.size();
        if (count == 0) QUOR_ERROR(function, "Empty simplicial complex");
        if (!(scale > 0)) QUOR_ERROR(function, "Scale must be positive: ", scale);
        if (!std::isfinite(scale)) QUOR_ERROR(function, "Scale must be finite: ", scale);

        Point<double, 3> min = complex[0][0], max = complex[0][0];
        for (std::size_t i = 0; i < count; i++)
        {
            const Triangle triangle = complex[i];
            for (unsigned int j = 0; j < 3; j++)
                for (unsigned int k = 0; k < 3; k++)
                {
                    const double c = triangle[j][k];
                    if (!std::isfinite(c)) QUOR_ERROR(function, "Mesh has a non-finite coordinate: triangle ", i);
                    if (min[k] > c) min[k] = c;
                    if (c > max[k]) max[k] = c;
                }
        }

        Point<double, 3> centre;
        for (unsigned int k = 0; k < 3; k++)
            centre[k] = (min[k] + max[k]) * 0.5;
        double extent = std::max(max[0] - min[0], 0.0);
        extent = std::max(extent, max[1] - min[1]);
        extent = std::max(extent, max[2] - min[2]);
        if (!(extent > 0)) QUOR_ERROR(function, "Mesh has zero extent");

        const double s = 1 / (extent * scale);
        const double half = (1 / s) * 0.5;
        Point<double, 3> translation;
        for (unsigned int k = 0; k < 3; k++)
            translation[k] = (half + (-centre[k])) * s;
        const XForm<double, 4> xForm = MakeXForm(SquareMatrix<double, 3>::Identity() * s, translation);

        // Coordinates near the ends of the double range can overflow the centre, the extent or
        // the scale factor; such a transform would move nothing into the cube.
        bool finite = s > 0;
        for (const double c : xForm.coords)
            finite = finite && std::isfinite(c);
        if (!finite) QUOR_ERROR(function, "Mesh extent cannot be fitted into the unit cube: ", extent);
        return xForm;
    }

    Rasterizer<double, 3>::_RegularGridIndex::_RegularGridIndex(unsigned int maxDepth, const Triangle& piece)
    {
        // Cell coordinates at level d are the voxel coordinates shifted right by maxDepth - d, so
        // the corners first part at the level of the highest bit in which their voxel
        // coordinates differ.
        unsigned int voxel[3][3];
        for (unsigned int j = 0; j < 3; j++)
            for (unsigned int k = 0; k < 3; k++)
                voxel[j][k] = CellCoordinate(piece[j][k], maxDepth);
        unsigned int differ = 0;
        for (unsigned int j = 1; j < 3; j++)
            for (unsigned int k = 0; k < 3; k++)
                differ |= voxel[j][k] ^ voxel[0][k];
        const unsigned int width = static_cast<unsigned int>(std::bit_width(differ));
        const unsigned int level = differ ? maxDepth - width + 1 : maxDepth;

        if (level == 0)
            QUOR_ERROR("Quor::Rasterizer<double,3>::_RegularGridIndex::_RegularGridIndex",
                       "Simplex is not in unit cube");
        const unsigned int shift = maxDepth - (level - 1);
        depth = level - 1;
        x = voxel[0][0] >> shift;
        y = voxel[0][1] >> shift;
        z = voxel[0][2] >> shift;
    }

    Rasterizer<double, 3>::_RegularGridLocks::_RegularGridLocks(int lockDepth, int maxDepth)
    {
        static const char* const function = "Quor::Rasterizer<double,3>::_RegularGridLocks::_RegularGridLocks";
        if (static_cast<unsigned int>(lockDepth) > static_cast<unsigned int>(maxDepth))
        {
            QUOR_WARNING(function, "Lock depth exceeds max depth: ", lockDepth, " > ", maxDepth);
            lockDepth = maxDepth;
        }
        shift = static_cast<std::uint64_t>(maxDepth - lockDepth);
        for (unsigned int& r : res)
            r = 1u << lockDepth;
        _count = static_cast<std::size_t>(res[0]) * res[1] * res[2];
        try
        {
            _locks.reset(new omp_lock_t[_count]);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate ", _count, " locks");
        }
        for (std::size_t i = 0; i < _count; i++)
            omp_init_lock(&_locks[i]);
    }

    Rasterizer<double, 3>::_RegularGridLocks::~_RegularGridLocks()
    {
        for (std::size_t i = 0; i < _count; i++)
            omp_destroy_lock(&_locks[i]);
    }

    void Rasterizer<double, 3>::_Rasterize(_RegularGridLocks& locks, RasterGrid& grid, int index, const Triangle& piece,
                                           unsigned int maxDepth, _RegularGridIndex cell)
    {
        if (cell.depth == maxDepth)
        {
            if (!(Area(piece) > 0)) return;

            omp_lock_t& lock = locks.lock(cell.x, cell.y, cell.z);
            omp_set_lock(&lock);
            grid(cell.x, cell.y, cell.z).push_back(SimplexPiece{index, piece});
            omp_unset_lock(&lock);
            return;
        }

        // Cut by the mid-planes across z, then y, then x; a part's group gathers one bit per cut,
        // 1 for the upper half, so group g = 4 bz + 2 by + bx.
        const unsigned int cellCoordinates[3] = {cell.x, cell.y, cell.z};
        const double cells = static_cast<double>(1u << cell.depth);
        CellParts parts[2];
        parts[0].add(piece, 0);
        unsigned int current = 0;
        for (int axis = 2; axis >= 0; axis--)
        {
            const double centre = (cellCoordinates[axis] + 0.5) / cells;
            const CellParts& from = parts[current];
            CellParts& to = parts[1 - current];
            to.count = 0;
            for (std::size_t p = 0; p < from.count; p++)
            {
                const Triangle& t = from[p];
                const double values[3] = {t[0][axis] - centre, t[1][axis] - centre, t[2][axis] - centre};
                const unsigned int group = 2u * from.groups[p];
                SplitInto<2>(
                    t, values, [&](const Triangle& part) { to.add(part, group); },
                    [&](const Triangle& part) { to.add(part, group + 1); });
            }
            current = 1 - current;
        }

        const CellParts& cut = parts[current];
        for (unsigned int g = 0; g < 8; g++)
            for (std::size_t p = 0; p < cut.count; p++)
                if (cut.groups[p] == g) _Rasterize(locks, grid, index, cut[p], maxDepth, cell.child(g));
    }

    RasterGrid Rasterizer<double, 3>::Rasterize(const SimplicialComplex<double, 3, 2>& complex, int depth,
                                                int lockDepth, XForm<double, 4>& unitCubeToModel, double scale)
    {
        static const char* const function = "Quor::Rasterizer<double,3>::Rasterize";
        if (depth < 0 || depth > MaxDepth())
            QUOR_ERROR(function, "Depth out of range: ", depth, " (accepted: 0 to ", MaxDepth(), ")");
        if (lockDepth < 0) QUOR_ERROR(function, "Lock depth must not be negative: ", lockDepth);

        const XForm<double, 4> modelToUnitCube = _ModelToUnitCube(complex, scale);
        bool inverted = false;
        unitCubeToModel = modelToUnitCube.Inverse(inverted);
        const TransformedSimplicialComplex<double, 3, 2> unitCube(complex, modelToUnitCube);
        // Pieces carry their triangle's position as a signed 32-bit index.
        if (unitCube.size() > static_cast<std::size_t>(INT_MAX))
            QUOR_ERROR(function, "Too many triangles: ", unitCube.size(), " (at most ", INT_MAX, ")");
        const int count = static_cast<int>(unitCube.size());

        const unsigned int res = 1u << depth;
        RasterGrid grid;
        try
        {
            grid.resize(res, res, res);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the voxel lists of a grid of ", res, "^3 voxels");
        }

        _RegularGridLocks locks(lockDepth, depth);
        const unsigned int maxDepth = static_cast<unsigned int>(depth);

#pragma omp parallel
        {
            // Per-thread scratch, reused from triangle to triangle.
            std::vector<Triangle> pieces, kept;
#pragma omp for schedule(static)
            for (int i = 0; i < count; i++)
            {
                try
                {
                    // The parts of a degenerate triangle have zero area too, but rounding in the
                    // cuts can leave them a trace of area; so degenerate triangles stop here.
                    const Triangle triangle = unitCube[static_cast<std::size_t>(i)];
                    if (!(Area(triangle) > 0)) continue;
                    pieces.clear();
                    pieces.push_back(triangle);

                    // Keep what lies at or above the plane 0 and at or below the plane 1 of every
                    // axis. The values at the plane 0 are negated so that the kept side is the
                    // "not positive" one at both planes: a piece lying in the face x = 0 stays,
                    // like one in the face x = 1. The parts of a crossing piece are the same
                    // either way.
                    for (unsigned int axis = 0; axis < 3; axis++)
                        for (const double offset : {0.0, 1.0})
                        {
                            const double sign = offset == 0.0 ? -1.0 : 1.0;
                            kept.clear();
                            for (const Triangle& t : pieces)
                            {
                                const double values[3] = {sign * (t[0][axis] - offset), sign * (t[1][axis] - offset),
                                                          sign * (t[2][axis] - offset)};
                                SplitInto<2>(
                                    t, values, [&](const Triangle& part) { kept.push_back(part); },
                                    [](const Triangle&) {});
                            }
                            pieces.swap(kept);
                        }

                    for (const Triangle& piece : pieces)
                        _Rasterize(locks, grid, i, piece, maxDepth, _RegularGridIndex(maxDepth, piece));
                }
                catch (const std::bad_alloc&)
                {
                    QUOR_ERROR(function, "Out of memory while filing triangle ", i);
                }
            }
        }
        return grid;
    }
} // namespace Quor
