#include "lib/mesh/Rasterizer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/grid/LargeArray.h"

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
                        for (unsigned int m = 0; m < K; m++) lifted[m < j ? m : m + 1] = part[m];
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

    namespace
    {
        const char* const RasterizeFunction = "Quor::Rasterizer<double,3>::Rasterize";
        const char* const FitFunction = "Quor::Rasterizer<double,3>::_ModelToUnitCube";
        const char* const LocksFunction = "Quor::Rasterizer<double,3>::_RegularGridLocks::_RegularGridLocks";

        void CheckDepth(int depth)
        {
            using R = Rasterizer<double, 3>;
            if (depth < 0 || depth > R::MaxDepth())
                QUOR_ERROR(RasterizeFunction, "Depth out of range: ", depth, " (accepted: 0 to ", R::MaxDepth(), ")");
        }

        void CheckLockDepth(int lockDepth)
        {
            if (lockDepth < 0) QUOR_ERROR(RasterizeFunction, "Lock depth must not be negative: ", lockDepth);
        }

        // What the fit refuses before it looks at a coordinate.
        void CheckFitSettings(const SimplicialComplex<double, 3, 2>& complex, double scale)
        {
            if (complex.size() == 0) QUOR_ERROR(FitFunction, "Empty simplicial complex");
            if (!(scale > 0)) QUOR_ERROR(FitFunction, "Scale must be positive: ", scale);
            if (!std::isfinite(scale)) QUOR_ERROR(FitFunction, "Scale must be finite: ", scale);
        }

        // A lock depth not above maxDepth; a larger one is lowered with a warning.
        int LoweredLockDepth(int lockDepth, int maxDepth)
        {
            if (static_cast<unsigned int>(lockDepth) <= static_cast<unsigned int>(maxDepth)) return lockDepth;
            QUOR_WARNING(LocksFunction, "Lock depth exceeds max depth: ", lockDepth, " > ", maxDepth);
            return maxDepth;
        }
    } // namespace

    int Rasterizer<double, 3>::CheckSettings(const SimplicialComplex<double, 3, 2>& complex, int depth, int lockDepth,
                                             double scale)
    {
        CheckDepth(depth);
        CheckLockDepth(lockDepth);
        CheckFitSettings(complex, scale);
        return LoweredLockDepth(lockDepth, depth);
    }

    XForm<double, 4> Rasterizer<double, 3>::_ModelToUnitCube(const SimplicialComplex<double, 3, 2>& complex,
                                                             double scale)
    {
        const char* const function = FitFunction;
        const std::size_t count = complex.size();
        CheckFitSettings(complex, scale);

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
        for (unsigned int k = 0; k < 3; k++) centre[k] = (min[k] + max[k]) * 0.5;
        double extent = std::max(max[0] - min[0], 0.0);
        extent = std::max(extent, max[1] - min[1]);
        extent = std::max(extent, max[2] - min[2]);
        if (!(extent > 0)) QUOR_ERROR(function, "Mesh has zero extent");

        const double s = 1 / (extent * scale);
        const double half = (1 / s) * 0.5;
        Point<double, 3> translation;
        for (unsigned int k = 0; k < 3; k++) translation[k] = (half + (-centre[k])) * s;
        const XForm<double, 4> xForm = MakeXForm(SquareMatrix<double, 3>::Identity() * s, translation);

        // Coordinates near the ends of the double range can overflow the centre, the extent or
        // the scale factor; such a transform would move nothing into the cube.
        bool finite = s > 0;
        for (const double c : xForm.coords) finite = finite && std::isfinite(c);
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
            for (unsigned int k = 0; k < 3; k++) voxel[j][k] = CellCoordinate(piece[j][k], maxDepth);
        unsigned int differ = 0;
        for (unsigned int j = 1; j < 3; j++)
            for (unsigned int k = 0; k < 3; k++) differ |= voxel[j][k] ^ voxel[0][k];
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
        const char* const function = LocksFunction;
        lockDepth = LoweredLockDepth(lockDepth, maxDepth);
        shift = static_cast<std::uint64_t>(maxDepth - lockDepth);
        for (unsigned int& r : res) r = 1u << lockDepth;
        _count = static_cast<std::size_t>(res[0]) * res[1] * res[2];
        try
        {
            _locks.reset(new omp_lock_t[_count]);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate ", _count, " locks");
        }
        for (std::size_t i = 0; i < _count; i++) omp_init_lock(&_locks[i]);
    }

    Rasterizer<double, 3>::_RegularGridLocks::~_RegularGridLocks()
    {
        for (std::size_t i = 0; i < _count; i++) omp_destroy_lock(&_locks[i]);
    }

    namespace
    {
        using GridIndex = Rasterizer<double, 3>::_RegularGridIndex;

        // Pushes `piece` of triangle `index` from `cell` down to voxel level `maxDepth`, cutting it
        // by the mid-planes of every cell on the way, and hands its voxel-size parts of non-zero
        // area to emit(index, part, voxel), children in group order, parts of one group in the
        // order of the cuts.
        template <typename Emit>
        void Walk(Emit& emit, int index, const Triangle& piece, unsigned int maxDepth, GridIndex cell)
        {
            if (cell.depth == maxDepth)
            {
                if (Area(piece) > 0) emit(index, piece, cell);
                return;
            }

            // Cut by the mid-planes across z, then y, then x; a part's group gathers one bit per
            // cut, 1 for the upper half, so group g = 4 bz + 2 by + bx.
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
                    if (cut.groups[p] == g) Walk(emit, index, cut[p], maxDepth, cell.child(g));
        }

        // The fit shared by every output, after the depth (and the lock depth) have been checked:
        // the transform to the unit cube and its inverse, the triangle count within 32-bit
        // indices.
        int Prepare(const SimplicialComplex<double, 3, 2>& complex, const XForm<double, 4>& modelToUnitCube,
                    XForm<double, 4>& unitCubeToModel)
        {
            bool inverted = false;
            unitCubeToModel = modelToUnitCube.Inverse(inverted);
            if (!inverted)
                QUOR_ERROR(RasterizeFunction, "Mesh cannot be fitted into the unit cube: its fit cannot be inverted");
            // Pieces carry their triangle's position as a signed 32-bit index.
            if (complex.size() > static_cast<std::size_t>(INT_MAX))
                QUOR_ERROR(RasterizeFunction, "Too many triangles: ", complex.size(), " (at most ", INT_MAX, ")");
            return static_cast<int>(complex.size());
        }

        int Prepare(const SimplicialComplex<double, 3, 2>& complex, XForm<double, 4>& modelToUnitCube,
                    XForm<double, 4>& unitCubeToModel, double scale)
        {
            modelToUnitCube = Rasterizer<double, 3>::_ModelToUnitCube(complex, scale);
            return Prepare(complex, modelToUnitCube, unitCubeToModel);
        }

        // The part of the 2^depth cube that an output keeps: the first res[a] voxels along each
        // axis, all of them in range.
        void CheckKeptBox(int depth, const std::array<unsigned int, 3>& res)
        {
            for (unsigned int a = 0; a < 3; a++)
                if (res[a] == 0 || res[a] > (1u << depth))
                    QUOR_ERROR(RasterizeFunction, "Kept box out of range: ", res[a], " voxels along axis ", a,
                               " of a cube of ", 1u << depth);
        }

        // A grid of one value per voxel of the kept box, every sample `initial` (on large pages
        // when `largePages`); `what` names the samples in the report of an allocation that fails.
        template <typename T>
        void FilledGrid(RegularGrid<T, 3>& grid, const std::array<unsigned int, 3>& res, T initial, bool largePages,
                        const char* what)
        {
            try
            {
                grid.resize(res);
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR(RasterizeFunction, "Cannot allocate the ", what, " of a grid of ", res[0], " x ", res[1],
                           " x ", res[2], " voxels");
            }
            if (largePages) grid.adviseLargePages();
            T* samples = grid.samples();
            const std::int64_t count = static_cast<std::int64_t>(grid.sampleCount());
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++) samples[i] = initial;
        }

        // Clips triangle i to the closed unit cube and walks its pieces down the octree to emit.
        // `pieces` and `kept` are the calling thread's scratch, reused from triangle to triangle.
        template <typename Emit>
        void FileTriangle(const TransformedSimplicialComplex<double, 3, 2>& unitCube, int i, unsigned int maxDepth,
                          ProgressMeter& progress, Emit& emit, std::vector<Triangle>& pieces,
                          std::vector<Triangle>& kept)
        {
            // Counted in batches: one shared counter update per triangle would cost more than
            // filing a small triangle.
            if ((i & 4095) == 4095) progress.advance(4096);
            try
            {
                // The parts of a degenerate triangle have zero area too, but rounding in the cuts
                // can leave them a trace of area; so degenerate triangles stop here.
                const Triangle triangle = unitCube[static_cast<std::size_t>(i)];
                if (!(Area(triangle) > 0)) return;
                pieces.clear();
                pieces.push_back(triangle);

                // Keep what lies at or above the plane 0 and at or below the plane 1 of every
                // axis. The values at the plane 0 are negated so that the kept side is the "not
                // positive" one at both planes: a piece lying in the face x = 0 stays, like one in
                // the face x = 1. The parts of a crossing piece are the same either way.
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
                                t, values, [&](const Triangle& part) { kept.push_back(part); }, [](const Triangle&) {});
                        }
                        pieces.swap(kept);
                    }

                for (const Triangle& piece : pieces) Walk(emit, i, piece, maxDepth, GridIndex(maxDepth, piece));
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR(RasterizeFunction, "Out of memory while filing triangle ", i);
            }
        }

        // Holds an OpenMP lock for its lifetime, so that a list that cannot grow (the exception
        // leaves the emitter) does not leave its block locked for the other workers.
        class HeldLock
        {
        public:
            explicit HeldLock(omp_lock_t& lock) : _lock(lock) { omp_set_lock(&_lock); }
            ~HeldLock() { omp_unset_lock(&_lock); }
            HeldLock(const HeldLock&) = delete;
            HeldLock& operator=(const HeldLock&) = delete;

        private:
            omp_lock_t& _lock;
        };

        // Clips every triangle to the closed unit cube and walks its pieces down the octree on the
        // worker threads. With inRuns the triangles go out in runs of consecutive ones as the
        // workers free up (triangles differ in cost, and a worker held up by the machine then
        // delays none); else in equal consecutive ranges in thread order, which keeps each voxel
        // list's growth on few workers' heaps.
        // makeEmit(thread) gives the emitter one thread uses. An error met while filing a triangle
        // (a piece that fits no cell below the cube at depth 0, memory running out) stops the
        // workers at their next triangle and is thrown once the region has ended.
        template <typename MakeEmit>
        void FileTriangles(const SimplicialComplex<double, 3, 2>& complex, const XForm<double, 4>& modelToUnitCube,
                           int count, unsigned int maxDepth, bool inRuns, Report& report, MakeEmit&& makeEmit)
        {
            const TransformedSimplicialComplex<double, 3, 2> unitCube(complex, modelToUnitCube);
            const auto progress = report.progress("Rasterizing", static_cast<std::uint64_t>(std::max(count, 0)));
            ParallelErrors errors;
#pragma omp parallel
            {
                auto emit = makeEmit(omp_get_thread_num());
                // Per-thread scratch, reused from triangle to triangle.
                std::vector<Triangle> pieces, kept;
                const auto file = [&](int i)
                {
                    if (errors.failed()) return;
                    errors.guard([&] { FileTriangle(unitCube, i, maxDepth, *progress, emit, pieces, kept); });
                };
                if (inRuns)
                {
#pragma omp for schedule(dynamic, 256)
                    for (int i = 0; i < count; i++) file(i);
                }
                else
                {
#pragma omp for schedule(static)
                    for (int i = 0; i < count; i++) file(i);
                }
            }
            errors.rethrow();
        }
        // One piece as a sparse output records it: the voxel's index in storage order and the
        // piece's triangle.
        struct VoxelEntry
        {
            std::uint64_t voxel;
            int triangle;
        };

        // One thread's entries in blocks of a fixed size: growing never moves the entries already
        // kept, and the workers do not release and fault in ever larger arrays side by side.
        class EntryBlocks
        {
        public:
            void push_back(const VoxelEntry& entry)
            {
                if (_used == Block)
                {
                    _blocks.emplace_back(new VoxelEntry[Block]);
                    _used = 0;
                }
                _blocks.back()[_used++] = entry;
            }

            template <typename Visit>
            void forEach(Visit&& visit) const
            {
                for (std::size_t b = 0; b < _blocks.size(); b++)
                {
                    const VoxelEntry* block = _blocks[b].get();
                    const std::size_t count = b + 1 == _blocks.size() ? _used : Block;
                    for (std::size_t k = 0; k < count; k++) visit(block[k]);
                }
            }

            void clear()
            {
                std::vector<std::unique_ptr<VoxelEntry[]>>().swap(_blocks);
                _used = Block;
            }

        private:
            static constexpr std::size_t Block = std::size_t(1) << 16;
            std::vector<std::unique_ptr<VoxelEntry[]>> _blocks;
            std::size_t _used = Block;
        };

        // Sorts the entries of one slice, voxels [first, first + plane), by voxel and then
        // triangle: a stable radix sort on the voxel's place in the slice, 11 bits a pass, then an
        // insertion sort of each voxel's few entries, which the filing order mostly leaves sorted.
        void SortEntries(VoxelEntry* begin, VoxelEntry* end, std::uint64_t first, std::uint64_t plane,
                         std::vector<VoxelEntry>& scratch)
        {
            const std::size_t count = static_cast<std::size_t>(end - begin);
            if (count > 1)
            {
                constexpr unsigned int Bits = 11;
                constexpr std::size_t Buckets = std::size_t(1) << Bits;
                const unsigned int width = static_cast<unsigned int>(std::bit_width(plane - 1));
                scratch.resize(count);
                VoxelEntry* from = begin;
                VoxelEntry* to = scratch.data();
                std::size_t offsets[Buckets];
                for (unsigned int shift = 0; shift < width; shift += Bits)
                {
                    std::fill(offsets, offsets + Buckets, 0);
                    for (const VoxelEntry* e = from; e != from + count; e++)
                        offsets[((e->voxel - first) >> shift) & (Buckets - 1)]++;
                    std::size_t sum = 0;
                    for (std::size_t& o : offsets) sum += std::exchange(o, sum);
                    for (const VoxelEntry* e = from; e != from + count; e++)
                        to[offsets[((e->voxel - first) >> shift) & (Buckets - 1)]++] = *e;
                    std::swap(from, to);
                }
                if (from != begin) std::copy(from, from + count, begin);
            }
            for (VoxelEntry* e = begin; e != end; e++)
                for (VoxelEntry* f = e; f != begin && f[-1].voxel == f->voxel && f[-1].triangle > f->triangle; f--)
                    std::swap(f[-1], f[0]);
        }
    } // namespace

    void Rasterizer<double, 3>::_Rasterize(_RegularGridLocks& locks, RasterGrid& grid, int index, const Triangle& piece,
                                           unsigned int maxDepth, _RegularGridIndex cell)
    {
        auto emit = [&](int i, const Triangle& part, const _RegularGridIndex& voxel)
        {
            const HeldLock held(locks.lock(voxel.x, voxel.y, voxel.z));
            grid(voxel.x, voxel.y, voxel.z).push_back(SimplexPiece{i, part});
        };
        Walk(emit, index, piece, maxDepth, cell);
    }

    Rasterized<RasterGrid> Rasterizer<double, 3>::Rasterize(const SimplicialComplex<double, 3, 2>& complex, int depth,
                                                            int lockDepth, double scale, Report& report)
    {
        CheckDepth(depth);
        CheckLockDepth(lockDepth);
        Rasterized<RasterGrid> out;
        RasterGrid& grid = out.grid;
        XForm<double, 4> modelToUnitCube;
        const int count = Prepare(complex, modelToUnitCube, out.unitCubeToModel, scale);

        const unsigned int res = 1u << depth;
        try
        {
            grid.resize(res, res, res);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(RasterizeFunction, "Cannot allocate the voxel lists of a grid of ", res, "^3 voxels");
        }

        _RegularGridLocks locks(lockDepth, depth);
        FileTriangles(complex, modelToUnitCube, count, static_cast<unsigned int>(depth), false, report,
                      [&](int)
                      {
                          return [&](int i, const Triangle& part, const _RegularGridIndex& voxel)
                          {
                              const HeldLock held(locks.lock(voxel.x, voxel.y, voxel.z));
                              grid(voxel.x, voxel.y, voxel.z).push_back(SimplexPiece{i, part});
                          };
                      });
        return out;
    }

    Rasterized<RegularGrid<unsigned char, 3>>
    Rasterizer<double, 3>::RasterizeMarks(const SimplicialComplex<double, 3, 2>& complex, int depth, double scale,
                                          Report& report)
    {
        CheckDepth(depth);
        const XForm<double, 4> modelToUnitCube = _ModelToUnitCube(complex, scale);
        const unsigned int n = 1u << depth;
        return RasterizeMarks(complex, depth, modelToUnitCube, {n, n, n}, report);
    }

    Rasterized<RegularGrid<unsigned char, 3>>
    Rasterizer<double, 3>::RasterizeMarks(const SimplicialComplex<double, 3, 2>& complex, int depth,
                                          const XForm<double, 4>& modelToUnitCube,
                                          const std::array<unsigned int, 3>& res, Report& report)
    {
        CheckDepth(depth);
        CheckKeptBox(depth, res);
        Rasterized<RegularGrid<unsigned char, 3>> out;
        RegularGrid<unsigned char, 3>& marks = out.grid;
        const int count = Prepare(complex, modelToUnitCube, out.unitCubeToModel);
        FilledGrid(marks, res, static_cast<unsigned char>(0), false, "marks");
        unsigned char* flags = marks.samples();
        const std::uint64_t n0 = res[0], n1 = res[1], n2 = res[2];
        FileTriangles(complex, modelToUnitCube, count, static_cast<unsigned int>(depth), true, report,
                      [&](int)
                      {
                          return [&](int, const Triangle&, const _RegularGridIndex& voxel)
                          {
                              if (voxel.x >= n0 || voxel.y >= n1 || voxel.z >= n2) return;
                              // Every writer stores the same value; relaxed atomics keep that race
                              // well defined.
                              std::atomic_ref<unsigned char>(flags[(voxel.z * n1 + voxel.y) * n0 + voxel.x])
                                  .store(1, std::memory_order_relaxed);
                          };
                      });
        return out;
    }

    Rasterized<RegularGrid<int, 3>>
    Rasterizer<double, 3>::RasterizeLowestTriangles(const SimplicialComplex<double, 3, 2>& complex, int depth,
                                                    double scale, Report& report)
    {
        CheckDepth(depth);
        const XForm<double, 4> modelToUnitCube = _ModelToUnitCube(complex, scale);
        const unsigned int n = 1u << depth;
        return RasterizeLowestTriangles(complex, depth, modelToUnitCube, {n, n, n}, report);
    }

    Rasterized<RegularGrid<int, 3>>
    Rasterizer<double, 3>::RasterizeLowestTriangles(const SimplicialComplex<double, 3, 2>& complex, int depth,
                                                    const XForm<double, 4>& modelToUnitCube,
                                                    const std::array<unsigned int, 3>& res, Report& report)
    {
        CheckDepth(depth);
        CheckKeptBox(depth, res);
        Rasterized<RegularGrid<int, 3>> out;
        RegularGrid<int, 3>& lowest = out.grid;
        const int count = Prepare(complex, modelToUnitCube, out.unitCubeToModel);
        FilledGrid(lowest, res, -1, true, "triangles");
        int* cells = lowest.samples();
        const std::uint64_t n0 = res[0], n1 = res[1], n2 = res[2];
        FileTriangles(complex, modelToUnitCube, count, static_cast<unsigned int>(depth), true, report,
                      [&](int)
                      {
                          return [&](int i, const Triangle&, const _RegularGridIndex& voxel)
                          {
                              if (voxel.x >= n0 || voxel.y >= n1 || voxel.z >= n2) return;
                              // Compared as unsigned, the empty -1 is above every index. A thread
                              // files its triangles in increasing order, so the voxels it meets
                              // again already hold a lower one and are only read.
                              std::atomic_ref<int> cell(cells[(voxel.z * n1 + voxel.y) * n0 + voxel.x]);
                              int held = cell.load(std::memory_order_relaxed);
                              while (static_cast<unsigned int>(i) < static_cast<unsigned int>(held) &&
                                     !cell.compare_exchange_weak(held, i, std::memory_order_relaxed))
                              {
                              }
                          };
                      });
        return out;
    }

    Rasterized<VoxelTriangles> Rasterizer<double, 3>::RasterizeTriangles(const SimplicialComplex<double, 3, 2>& complex,
                                                                         int depth, double scale, Report& report)
    {
        CheckDepth(depth);
        const XForm<double, 4> modelToUnitCube = _ModelToUnitCube(complex, scale);
        const unsigned int n = 1u << depth;
        return RasterizeTriangles(complex, depth, modelToUnitCube, {n, n, n}, report);
    }

    Rasterized<VoxelTriangles> Rasterizer<double, 3>::RasterizeTriangles(const SimplicialComplex<double, 3, 2>& complex,
                                                                         int depth,
                                                                         const XForm<double, 4>& modelToUnitCube,
                                                                         const std::array<unsigned int, 3>& res,
                                                                         Report& report)
    {
        CheckDepth(depth);
        CheckKeptBox(depth, res);
        Rasterized<VoxelTriangles> result;
        const int count = Prepare(complex, modelToUnitCube, result.unitCubeToModel);
        const std::uint64_t n0 = res[0], n1 = res[1], n2 = res[2];
        const std::uint64_t plane = n0 * n1;

        // Each thread records its pieces as (voxel, triangle) entries.
        std::vector<EntryBlocks> buffers;
        try
        {
            buffers.resize(static_cast<std::size_t>(omp_get_max_threads()));
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(RasterizeFunction, "Cannot allocate the piece buffers");
        }
        FileTriangles(complex, modelToUnitCube, count, static_cast<unsigned int>(depth), true, report,
                      [&](int thread)
                      {
                          EntryBlocks* buffer = &buffers[static_cast<std::size_t>(thread)];
                          return [buffer, n0, n1, n2](int i, const Triangle&, const _RegularGridIndex& voxel)
                          {
                              if (voxel.x >= n0 || voxel.y >= n1 || voxel.z >= n2) return;
                              buffer->push_back(VoxelEntry{(voxel.z * n1 + voxel.y) * n0 + voxel.x, i});
                          };
                      });

        VoxelTriangles& out = result.grid;
        out.res = res;
        out.wordsPerRow = (n0 + 63) / 64;
        try
        {
            // Group the entries by slice (a counting sort, buffers taken in thread order), then sort
            // each slice by voxel and triangle and drop repeated triangles.
            const std::size_t threads = buffers.size();
            // sliceStart[z * threads + t]: where the entries of slice z from thread t begin.
            std::vector<std::uint64_t> sliceStart(threads * n2 + 1, 0);
            const auto countAt = [&](std::size_t thread, std::uint64_t z) -> std::uint64_t&
            { return sliceStart[z * threads + thread + 1]; };
            const std::int64_t bufferCount = static_cast<std::int64_t>(threads);
            // Each buffer counts and places its entries with positions of its own: positions of
            // neighbouring threads would share cache lines.
            std::vector<std::vector<std::uint64_t>> next(threads);
#pragma omp parallel for schedule(static, 1)
            for (std::int64_t t = 0; t < bufferCount; t++)
            {
                const std::size_t thread = static_cast<std::size_t>(t);
                next[thread].assign(n2, 0);
                std::uint64_t* counts = next[thread].data();
                buffers[thread].forEach([&](const VoxelEntry& e) { counts[e.voxel / plane]++; });
                for (std::uint64_t z = 0; z < n2; z++) countAt(thread, z) = counts[z];
            }
            for (std::size_t k = 1; k < sliceStart.size(); k++) sliceStart[k] += sliceStart[k - 1];
            const std::uint64_t total = sliceStart[threads * n2];
            // Every entry is written below before it is read, so none is initialised here.
            const LargeArray<VoxelEntry> entries(total, RasterizeFunction, "piece entries");
#pragma omp parallel for schedule(static, 1)
            for (std::int64_t t = 0; t < bufferCount; t++)
            {
                const std::size_t thread = static_cast<std::size_t>(t);
                std::uint64_t* at = next[thread].data();
                for (std::uint64_t z = 0; z < n2; z++) at[z] = sliceStart[z * threads + thread];
                VoxelEntry* placed = entries.data();
                buffers[thread].forEach([&](const VoxelEntry& e) { placed[at[e.voxel / plane]++] = e; });
                buffers[thread].clear();
            }

            // Per slice: sort, count the distinct voxels and triangles.
            std::vector<std::uint64_t> sliceVoxels(n2 + 1, 0), sliceTriangles(n2 + 1, 0);
            const std::int64_t slices = static_cast<std::int64_t>(n2);
#pragma omp parallel
            {
                std::vector<VoxelEntry> scratch;
#pragma omp for schedule(dynamic, 1)
                for (std::int64_t z = 0; z < slices; z++)
                {
                    VoxelEntry* begin = entries.data() + sliceStart[static_cast<std::uint64_t>(z) * threads];
                    VoxelEntry* end = entries.data() + sliceStart[static_cast<std::uint64_t>(z + 1) * threads];
                    SortEntries(begin, end, static_cast<std::uint64_t>(z) * plane, plane, scratch);
                    std::uint64_t voxels = 0, kept = 0;
                    for (VoxelEntry* e = begin; e != end; e++)
                    {
                        const bool newVoxel = e == begin || e[-1].voxel != e->voxel;
                        if (newVoxel) voxels++;
                        if (newVoxel || e[-1].triangle != e->triangle) kept++;
                    }
                    sliceVoxels[static_cast<std::size_t>(z) + 1] = voxels;
                    sliceTriangles[static_cast<std::size_t>(z) + 1] = kept;
                }
            }
            for (std::uint64_t z = 0; z < n2; z++)
            {
                sliceVoxels[z + 1] += sliceVoxels[z];
                sliceTriangles[z + 1] += sliceTriangles[z];
            }

            out.occupied.assign(out.wordsPerRow * n1 * n2, 0);
            out.rank.assign(out.occupied.size(), 0);
            out.starts.assign(sliceVoxels[n2] + 1, 0);
            out.triangles.assign(sliceTriangles[n2], 0);
#pragma omp parallel for schedule(dynamic, 1)
            for (std::int64_t z = 0; z < slices; z++)
            {
                const VoxelEntry* begin = entries.data() + sliceStart[static_cast<std::uint64_t>(z) * threads];
                const VoxelEntry* end = entries.data() + sliceStart[static_cast<std::uint64_t>(z + 1) * threads];
                std::uint64_t voxel = sliceVoxels[static_cast<std::size_t>(z)];
                std::uint64_t kept = sliceTriangles[static_cast<std::size_t>(z)];
                for (const VoxelEntry* e = begin; e != end; e++)
                {
                    const bool newVoxel = e == begin || e[-1].voxel != e->voxel;
                    if (newVoxel)
                    {
                        out.starts[voxel++] = kept;
                        const std::uint64_t x = e->voxel % n0, row = e->voxel / n0;
                        out.occupied[row * out.wordsPerRow + x / 64] |= std::uint64_t(1) << (x % 64);
                    }
                    if (newVoxel || e[-1].triangle != e->triangle) out.triangles[kept++] = e->triangle;
                }
                // Ranks within the slice, from the slice's first occupied voxel.
                std::uint64_t before = sliceVoxels[static_cast<std::size_t>(z)];
                const std::uint64_t words = out.wordsPerRow * n1;
                for (std::uint64_t w = static_cast<std::uint64_t>(z) * words;
                     w < static_cast<std::uint64_t>(z + 1) * words; w++)
                {
                    out.rank[w] = before;
                    before += static_cast<std::uint64_t>(std::popcount(out.occupied[w]));
                }
            }
            out.starts.back() = out.triangles.size();
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(RasterizeFunction, "Cannot allocate the triangle lists of a grid of ", res[0], " x ", res[1],
                       " x ", res[2], " voxels");
        }
        return result;
    }
} // namespace Quor
