#include "lib/distance/DanielssonDistances.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <type_traits>

#include <omp.h>
#include <sys/mman.h>

#include "lib/distance/MeshGrid.h"
#include "lib/core/Messages.h"
#include "lib/core/Progress.h"
#include "lib/core/Timer.h"

namespace Quor
{
    namespace
    {
        // Coordinate of the centre of cell i of n along one axis of the unit cube. Every stage
        // uses this one expression, so a voxel's centre is the same bits wherever it is computed.
        inline double Centre(std::int64_t i, unsigned int n) { return (static_cast<double>(i) + 0.5) / n; }

        inline double SquareDistance(const Point<double, 3>& a, const Point<double, 3>& b)
        {
            const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
            return dx * dx + dy * dy + dz * dz;
        }

        // The nearest point of a triangle to q and its squared distance, from the triangle's
        // stored values: origin v0, edges e1 and e2, the inverse Gram entries g00, g01, g10, g11,
        // and `edgeParameter(j, r1, r2)`, the parameter along edge j of q's projection, given
        // r1 = (q - v0).e1 and r2 = (q - v0).e2. The weights of q's projection onto the plane
        // decide: inside the triangle the projection itself; otherwise the nearest of the clamped
        // projections onto the edges whose opposite weight is negative. TriangleKey and the
        // compact records both measure through this one routine, so their results are the same
        // bits.
        template <typename EdgeParameter>
        inline double NearestPoint(const Point<double, 3>& q, const Point<double, 3>& origin,
                                   const Point<double, 3>& e1, const Point<double, 3>& e2, double g00, double g01,
                                   double g10, double g11, EdgeParameter edgeParameter, Point<double, 3>& nearest)
        {
            using P = Point<double, 3>;
            const P d = q - origin;
            const double r1 = P::Dot(d, e1), r2 = P::Dot(d, e2);
            double weights[3];
            weights[1] = g00 * r1 + g01 * r2;
            weights[2] = g10 * r1 + g11 * r2;
            weights[0] = 1 - weights[1] - weights[2];
            const auto point = [&](const double w[3]) { return origin * (w[0] + w[1] + w[2]) + e1 * w[1] + e2 * w[2]; };
            if (!(weights[0] < 0 || weights[1] < 0 || weights[2] < 0))
            {
                nearest = point(weights);
                return SquareDistance(nearest, q);
            }

            // The projection lies outside. The nearest point is then on an edge that faces it, one
            // whose opposite weight is negative; when two do, the nearer of the two answers wins.
            double bestDistance2 = 0;
            bool found = false;
            for (unsigned int j = 0; j < 3; j++)
            {
                if (!(weights[j] < 0)) continue;
                const double t = edgeParameter(j, r1, r2);
                double pair[2] = {1 - t, t};
                if (pair[0] < 0)
                    pair[0] = 0, pair[1] = 1;
                else if (pair[1] < 0)
                    pair[0] = 1, pair[1] = 0;
                double w[3];
                w[j] = 0;
                w[j == 0 ? 1 : 0] = pair[0];
                w[j == 2 ? 1 : 2] = pair[1];
                const P candidate = point(w);
                const double distance2 = SquareDistance(candidate, q);
                if (!found || distance2 < bestDistance2)
                {
                    nearest = candidate;
                    bestDistance2 = distance2;
                    found = true;
                }
            }
            return bestDistance2;
        }

        // One triangle as the search and the sweeps read it: a bounding ball and the distinct
        // values of its TriangleKey that ClosestPoint uses, 192 bytes on three cache lines. The
        // in-triangle case and the edges from v0 read the first two lines, edge 0 (from v1) the
        // third too. The key's edges 1 and 2 start at v0 with directions e2 and e1, and its inverse
        // Gram matrix has equal off-diagonal entries: its constructor computes each of these with
        // the same operations on the same values, so they are the same bits, and are kept once.
        struct alignas(64) CompactTriangle
        {
            // The ball: the triangle's centroid rounded to single precision and the largest
            // distance from that point to a corner, plus a slack, rounded up. Every point that
            // ClosestPoint returns lies in the triangle up to rounding, so a query point farther
            // than the radius from the centre is certainly farther from that point than any
            // distance below the square of the gap. The slack dwarfs the rounding.
            float centre[3];
            float radius;
            Point<double, 3> origin;        // v0
            double gram00, gram01, gram11;  // inverse Gram matrix, symmetric
            Point<double, 3> e1, e2;        // v1 - v0, v2 - v0
            double inverse1, inverse2;      // reciprocal squared lengths of edges 1 (e2) and 2 (e1)
            Point<double, 3> v1, direction0; // edge 0: v1 and v2 - v1
            double inverse0;

            static CompactTriangle Of(const TriangleKey& key)
            {
                using P = Point<double, 3>;
                CompactTriangle triangle;
                const P a = key.origin, b = key.origin + key.e1, c = key.origin + key.e2;
                P centre;
                double size = 1;
                for (unsigned int k = 0; k < 3; k++)
                {
                    triangle.centre[k] = static_cast<float>((a[k] + b[k] + c[k]) / 3);
                    centre[k] = triangle.centre[k];
                    size = std::max(size, std::abs(centre[k]));
                }
                const double r = std::sqrt(std::max({SquareDistance(a, centre), SquareDistance(b, centre),
                                                     SquareDistance(c, centre)}));
                size = std::max(size, r);
                const double radius = r + 1e-9 * size;
                triangle.radius = static_cast<float>(radius);
                if (triangle.radius < radius)
                    triangle.radius = std::nextafter(triangle.radius, std::numeric_limits<float>::infinity());
                // A triangle with a coordinate that is not finite is never skipped.
                if (!std::isfinite(radius) || !std::isfinite(triangle.radius))
                    triangle.radius = std::numeric_limits<float>::infinity();

                triangle.origin = key.origin;
                triangle.gram00 = key.inverseGram(0, 0);
                triangle.gram01 = key.inverseGram(0, 1);
                triangle.gram11 = key.inverseGram(1, 1);
                triangle.e1 = key.e1;
                triangle.e2 = key.e2;
                triangle.inverse0 = key.edges[0].inverseSquareLength;
                triangle.inverse1 = key.edges[1].inverseSquareLength;
                triangle.inverse2 = key.edges[2].inverseSquareLength;
                triangle.v1 = key.edges[0].start;
                triangle.direction0 = key.edges[0].direction;
                return triangle;
            }

            // True when the squared distance from q to the triangle, as Distance2 gives it, is
            // surely greater than `bound`.
            bool beyond(const Point<double, 3>& q, double bound) const
            {
                const double dx = q[0] - centre[0], dy = q[1] - centre[1], dz = q[2] - centre[2];
                const double gap = std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
                return gap > 0 && gap * gap > bound * (1 + 1e-9);
            }

            // SquareDistance(key.ClosestPoint(q), q). Edges 1 and 2 start at v0, so their
            // products with the direction are r2 and r1, which are reused.
            double Distance2(const Point<double, 3>& q) const
            {
                Point<double, 3> nearest;
                return NearestPoint(
                    q, origin, e1, e2, gram00, gram01, gram01, gram11,
                    [this, &q](unsigned int j, double r1, double r2)
                    {
                        return j == 0 ? Point<double, 3>::Dot(q - v1, direction0) * inverse0
                                      : (j == 1 ? r2 * inverse1 : r1 * inverse2);
                    },
                    nearest);
            }
        };
        static_assert(sizeof(CompactTriangle) == 192);
        static_assert(offsetof(CompactTriangle, e1) == 64 && offsetof(CompactTriangle, v1) == 128);

        // An array of `count` trivially destructible elements on 2 MiB pages where the kernel
        // allows (transparent huge pages), left unconstructed for the caller. The records and the
        // sweep memo are read at scattered places or walked slice by slice over hundreds of
        // megabytes; with 4 KiB pages nearly every such read also misses the TLB. The hint is
        // given before the first write. A size that cannot be had is an error report.
        template <typename T>
        class LargeArray
        {
            static_assert(std::is_trivially_destructible_v<T>);
            static constexpr std::size_t Page = std::size_t(1) << 21;
            struct Free
            {
                void operator()(void* memory) const { std::free(memory); }
            };
            std::unique_ptr<void, Free> _memory;
            std::size_t _count = 0;

          public:
            LargeArray(std::size_t count, const char* function, const char* what) : _count(count)
            {
                if (!count) return;
                if (count > (SIZE_MAX - Page) / sizeof(T))
                    QUOR_ERROR(function, "Cannot allocate the ", what, " of ", count, " items");
                const std::size_t bytes = (count * sizeof(T) + Page - 1) / Page * Page;
                _memory.reset(std::aligned_alloc(Page, bytes));
                if (!_memory) QUOR_ERROR(function, "Cannot allocate the ", what, " of ", count, " items");
#if defined(__linux__) && defined(MADV_HUGEPAGE)
                (void)::madvise(_memory.get(), bytes, MADV_HUGEPAGE); // only a hint
#endif
            }

            T* data() const { return static_cast<T*>(_memory.get()); }
            std::size_t size() const { return _count; }
        };

        // The records of the keys, made in parallel.
        LargeArray<CompactTriangle> CompactTrianglesOf(const std::vector<TriangleKey>& keys)
        {
            LargeArray<CompactTriangle> triangles(keys.size(), "Quor::DanielssonDistances", "triangle records");
            CompactTriangle* out = triangles.data();
            const std::int64_t count = static_cast<std::int64_t>(keys.size());
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++)
                new (out + i) CompactTriangle(CompactTriangle::Of(keys[static_cast<std::size_t>(i)]));
            return triangles;
        }
    } // namespace

    TriangleKey::TriangleKey(const Simplex<double, 3, 2>& triangle)
    {
        using P = Point<double, 3>;
        origin = triangle[0];
        e1 = triangle[1] - triangle[0];
        e2 = triangle[2] - triangle[0];
        const double g00 = P::Dot(e1, e1), g01 = P::Dot(e1, e2), g10 = P::Dot(e2, e1), g11 = P::Dot(e2, e2);
        const double s = 1 / (g00 * g11 - g10 * g01);
        inverseGram(0, 0) = s * g11;
        inverseGram(0, 1) = s * -g01;
        inverseGram(1, 0) = s * -g10;
        inverseGram(1, 1) = s * g00;

        const P starts[3] = {triangle[1], triangle[0], triangle[0]};
        const P ends[3] = {triangle[2], triangle[2], triangle[1]};
        for (unsigned int j = 0; j < 3; j++)
        {
            edges[j].start = starts[j];
            edges[j].direction = ends[j] - starts[j];
            SquareMatrix<double, 1> squareLength;
            squareLength(0, 0) = P::Dot(edges[j].direction, edges[j].direction);
            bool inverted = false;
            edges[j].inverseSquareLength = squareLength.Inverse(inverted)(0, 0);
        }
    }

    Point<double, 3> TriangleKey::ClosestPoint(const Point<double, 3>& q) const
    {
        Point<double, 3> nearest;
        NearestPoint(
            q, origin, e1, e2, inverseGram(0, 0), inverseGram(0, 1), inverseGram(1, 0), inverseGram(1, 1),
            [this, &q](unsigned int j, double, double)
            {
                const Edge& edge = edges[j];
                return Point<double, 3>::Dot(q - edge.start, edge.direction) * edge.inverseSquareLength;
            },
            nearest);
        return nearest;
    }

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

    namespace
    {
        // Try with a memo per target: `tried` holds a triangle known to be no nearer than the
        // target's own, either the last one refused or the one last replaced. A target's distance
        // only falls, so such a triangle can never win a later try, and trying it again is skipped.
        inline void TryOnce(const NearestTriangle& source, NearestTriangle& target, int& tried,
                            const Point<double, 3>& q, const CompactTriangle* triangles)
        {
            const int t = source.triangle;
            if (t < 0 || t == target.triangle || t == tried) return;
            const CompactTriangle& triangle = triangles[t];
            // A triangle surely farther than the target's own would be refused.
            if (triangle.beyond(q, target.distance2))
            {
                tried = t;
                return;
            }
            const double d2 = triangle.Distance2(q);
            if (target.distance2 > d2)
            {
                tried = target.triangle;
                target.distance2 = d2;
                target.triangle = t;
            }
            else
                tried = t;
        }

        // What every step of the sweeps reads: the triangle records and the centre coordinate of
        // every voxel index along x and y, computed once (a division per step costs more than the
        // step's own work when the triangle does not change).
        struct SweepTables
        {
            const CompactTriangle* triangles;
            std::vector<double> centresX, centresY;

            SweepTables(const CompactTriangle* triangles, const std::array<unsigned int, 3>& res)
                : triangles(triangles), centresX(res[0]), centresY(res[1])
            {
                for (std::int64_t x = 0; x < res[0]; x++) centresX[static_cast<std::size_t>(x)] = Centre(x, res[0]);
                for (std::int64_t y = 0; y < res[1]; y++) centresY[static_cast<std::size_t>(y)] = Centre(y, res[1]);
            }
        };

        void SweepRowOnce(NearestTriangle* row, int* tried, const std::array<unsigned int, 3>& res,
                          const SweepTables& tables, Point<double, 3> q)
        {
            const std::int64_t n0 = res[0];
            const double* centres = tables.centresX.data();
            for (std::int64_t x = 1; x < n0; x++)
            {
                q[0] = centres[x];
                TryOnce(row[x - 1], row[x], tried[x], q, tables.triangles);
            }
            for (std::int64_t x = n0 - 2; x >= 0; x--)
            {
                q[0] = centres[x];
                TryOnce(row[x + 1], row[x], tried[x], q, tables.triangles);
            }
        }

        void SweepSliceOnce(NearestTriangle* slice, int* tried, const std::array<unsigned int, 3>& res,
                            const SweepTables& tables, Point<double, 3> q)
        {
            const std::int64_t n0 = res[0], n1 = res[1];
            const double* centres = tables.centresX.data();
            const auto transfer = [&](std::int64_t y, std::int64_t from)
            {
                q[1] = tables.centresY[static_cast<std::size_t>(y)];
                NearestTriangle* row = slice + y * n0;
                int* rowTried = tried + y * n0;
                const NearestTriangle* source = slice + from * n0;
                for (std::int64_t x = 0; x < n0; x++)
                {
                    q[0] = centres[x];
                    TryOnce(source[x], row[x], rowTried[x], q, tables.triangles);
                }
                SweepRowOnce(row, rowTried, res, tables, q);
            };
            for (std::int64_t y = 1; y < n1; y++) transfer(y, y - 1);
            for (std::int64_t y = n1 - 2; y >= 0; y--) transfer(y, y + 1);
        }

        std::vector<int> NothingTried(std::uint64_t count)
        {
            try
            {
                return std::vector<int>(static_cast<std::size_t>(count), -1);
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR("Quor::SweepVolume", "Cannot allocate the sweep memo of ", count, " voxels");
            }
        }
    } // namespace

    void SweepRow(NearestTriangle* row, const std::array<unsigned int, 3>& res, const std::vector<TriangleKey>& keys,
                  Point<double, 3> q)
    {
        std::vector<int> tried = NothingTried(res[0]);
        const LargeArray<CompactTriangle> triangles = CompactTrianglesOf(keys);
        SweepRowOnce(row, tried.data(), res, SweepTables(triangles.data(), res), q);
    }

    void SweepSlice(NearestTriangle* slice, const std::array<unsigned int, 3>& res, const std::vector<TriangleKey>& keys,
                    Point<double, 3> q)
    {
        std::vector<int> tried = NothingTried(static_cast<std::uint64_t>(res[0]) * res[1]);
        const LargeArray<CompactTriangle> triangles = CompactTrianglesOf(keys);
        SweepSliceOnce(slice, tried.data(), res, SweepTables(triangles.data(), res), q);
    }

    namespace
    {
        // SweepVolume over the records of the keys.
        void SweepVolumeOf(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                           const CompactTriangle* triangles, Point<double, 3> q)
        {
            const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2];
            const std::int64_t plane = n0 * n1;
            // The memo, filled by the workers so that its first touch is shared too.
            const LargeArray<int> memo(static_cast<std::size_t>(plane * n2), "Quor::SweepVolume", "sweep memo");
            int* tried = memo.data();
            const std::int64_t voxels = plane * n2;
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < voxels; i++) tried[i] = -1;
            const SweepTables tables(triangles, res);
            const double* centresX = tables.centresX.data();

            // Rows [begin, end) of the transfer from slice `from` into slice z. Every voxel is written
            // by one worker only, and the source slice is only read.
            const auto transferRows = [&](std::int64_t z, std::int64_t from, std::int64_t begin, std::int64_t end)
            {
                NearestTriangle* slice = volume + z * plane;
                int* sliceTried = tried + z * plane;
                const NearestTriangle* source = volume + from * plane;
                Point<double, 3> p{{0, 0, Centre(z, res[2])}};
                for (std::int64_t y = begin; y < end; y++)
                {
                    p[1] = tables.centresY[static_cast<std::size_t>(y)];
                    for (std::int64_t i = y * n0; i < (y + 1) * n0; i++)
                    {
                        p[0] = centresX[i - y * n0];
                        TryOnce(source[i], slice[i], sliceTried[i], p, triangles);
                    }
                }
            };

            // Each transfer is a short parallel step between long stretches of work on the calling
            // thread alone (the slice sweeps). One team serves the whole sweep, and its members sleep
            // in an atomic wait between steps: OpenMP's barriers let idle workers spin for
            // milliseconds, which on a busy machine takes the processor time the calling thread
            // needs. A step's rows are split into equal ranges by member, a static schedule.
            std::atomic<std::uint32_t> step{0}; // bumped to start a step (or to stop)
            std::atomic<int> pending{0};       // members still working on the current step
            std::int64_t stepZ = 0, stepFrom = 0;
            bool stop = false;
            Progress progress("Propagating distances",
                              2 * static_cast<std::uint64_t>(std::max<std::int64_t>(n2 - 1, 0)));
#pragma omp parallel
            {
                const std::int64_t member = omp_get_thread_num(), team = omp_get_num_threads();
                const std::int64_t begin = n1 * member / team, end = n1 * (member + 1) / team;
                if (member == 0)
                {
                    const auto sweep = [&](std::int64_t z, std::int64_t from)
                    {
                        stepZ = z;
                        stepFrom = from;
                        pending.store(static_cast<int>(team - 1), std::memory_order_relaxed);
                        step.fetch_add(1, std::memory_order_release);
                        step.notify_all();
                        transferRows(z, from, begin, end);
                        for (int left = pending.load(std::memory_order_acquire); left != 0;
                             left = pending.load(std::memory_order_acquire))
                            pending.wait(left, std::memory_order_acquire);
                        q[2] = Centre(z, res[2]);
                        SweepSliceOnce(volume + z * plane, tried + z * plane, res, tables, q);
                        progress.advance();
                    };
                    for (std::int64_t z = 1; z < n2; z++) sweep(z, z - 1);
                    for (std::int64_t z = n2 - 2; z >= 0; z--) sweep(z, z + 1);
                    stop = true;
                    step.fetch_add(1, std::memory_order_release);
                    step.notify_all();
                }
                else
                {
                    // The caller starts the next step only when every member has finished this one,
                    // so a member sees every step.
                    for (std::uint32_t seen = 0;;)
                    {
                        step.wait(seen, std::memory_order_acquire);
                        seen = step.load(std::memory_order_acquire);
                        if (stop) break;
                        transferRows(stepZ, stepFrom, begin, end);
                        if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1) pending.notify_one();
                    }
                }
            }
        }
    } // namespace

    void SweepVolume(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                     const std::vector<TriangleKey>& keys, Point<double, 3> q)
    {
        const LargeArray<CompactTriangle> triangles = CompactTrianglesOf(keys);
        SweepVolumeOf(volume, res, triangles.data(), q);
    }

    namespace
    {
        // Sets bits [from, to] of one row of words.
        void SetBits(std::uint64_t* row, std::int64_t from, std::int64_t to)
        {
            for (std::int64_t x = from; x <= to;)
            {
                const std::int64_t word = x >> 6, bit = x & 63;
                const std::int64_t count = std::min<std::int64_t>(64 - bit, to - x + 1);
                const std::uint64_t mask = count == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << count) - 1) << bit;
                row[word] |= mask;
                x += count;
            }
        }

        // The voxels within `reach` steps along every axis of an occupied voxel (a box dilation of
        // the occupancy bits), in the same row layout. Only these can find a triangle in the
        // search box; all others keep no triangle.
        std::vector<std::uint64_t> Band(const VoxelTriangles& sparse, std::int64_t reach)
        {
            const std::int64_t n0 = sparse.res[0], n1 = sparse.res[1], n2 = sparse.res[2];
            const std::int64_t words = static_cast<std::int64_t>(sparse.wordsPerRow);
            const std::int64_t rows = n1 * n2;
            std::vector<std::uint64_t> a(sparse.occupied.size(), 0), b(sparse.occupied.size(), 0);
            // Along x: each occupied voxel covers the reach around it.
#pragma omp parallel for schedule(static)
            for (std::int64_t row = 0; row < rows; row++)
            {
                const std::uint64_t* in = sparse.occupied.data() + row * words;
                std::uint64_t* out = a.data() + row * words;
                for (std::int64_t w = 0; w < words; w++)
                    for (std::uint64_t bits = in[w]; bits; bits &= bits - 1)
                    {
                        const std::int64_t x = w * 64 + std::countr_zero(bits);
                        SetBits(out, std::max<std::int64_t>(0, x - reach), std::min<std::int64_t>(n0 - 1, x + reach));
                    }
            }
            // Then along y within each slice, and along z: each row becomes the union of the rows
            // within the reach of it along that axis.
            const auto dilateRows = [&](const std::vector<std::uint64_t>& in, std::vector<std::uint64_t>& out,
                                        bool alongZ)
            {
#pragma omp parallel for schedule(static)
                for (std::int64_t row = 0; row < rows; row++)
                {
                    const std::int64_t y = row % n1, z = row / n1;
                    const std::int64_t at = alongZ ? z : y, last = (alongZ ? n2 : n1) - 1;
                    std::uint64_t* target = out.data() + row * words;
                    for (std::int64_t from = std::max<std::int64_t>(0, at - reach); from <= std::min(last, at + reach);
                         from++)
                    {
                        const std::uint64_t* source = in.data() + (alongZ ? from * n1 + y : z * n1 + from) * words;
                        for (std::int64_t w = 0; w < words; w++) target[w] |= source[w];
                    }
                }
            };
            dilateRows(a, b, false);
            std::fill(a.begin(), a.end(), 0);
            dilateRows(b, a, true);
            return a;
        }

    } // namespace

    RegularGrid<NearestTriangle, 3> NearestTriangles(const SimplicialComplex<double, 3, 2>& mesh, int depth,
                                                     int lockDepth, unsigned int radius, XForm<double, 4>& gridToModel,
                                                     double scale, bool verbose)
    {
        const char* function = "Quor::DanielssonDistances";
        XForm<double, 4> unitCubeToModel;
        VoxelTriangles sparse =
            RasterizeMeshTriangles(mesh, depth, lockDepth, scale, gridToModel, unitCubeToModel, verbose);
        const std::array<unsigned int, 3> res = sparse.res;
        double start = Time();

        // Keys, from the triangles moved into the unit cube, kept as their compact records.
        const LargeArray<CompactTriangle> records(mesh.size(), function, "triangle records");
        {
            bool inverted = false;
            const XForm<double, 4> modelToUnitCube = unitCubeToModel.Inverse(inverted);
            const TransformedSimplicialComplex<double, 3, 2> unitCube(mesh, modelToUnitCube);
            const std::int64_t count = static_cast<std::int64_t>(records.size());
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++)
                new (records.data() + i) CompactTriangle(
                    CompactTriangle::Of(TriangleKey(unitCube[static_cast<std::size_t>(i)])));
        }
        const CompactTriangle* triangles = records.data();
        if (verbose) std::cout << "Set keys: " << Time() - start << "(s)" << std::endl;

        const std::vector<NeighborOffset> table = NeighborTable(radius, res[0], 1.0 / res[0]);

        // Initial distances: the nearest triangle filed within the search box.
        start = Time();
        RegularGrid<NearestTriangle, 3> nearest;
        std::vector<std::uint64_t> band;
        try
        {
            nearest.resize(res);
            nearest.adviseLargePages();
            const std::int64_t reach = table.empty() ? 0 : std::max({table.back().dx, table.back().dy, table.back().dz});
            band = Band(sparse, reach);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the nearest triangles of a grid of ", res[0], "^3 voxels");
        }
        {
            const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2];
            const std::int64_t words = static_cast<std::int64_t>(sparse.wordsPerRow);
            const std::int64_t rows = n1 * n2;
            NearestTriangle* samples = nearest.samples();
            const std::size_t triangleCount = records.size();
            Progress progress("Computing initial distances", static_cast<std::uint64_t>(rows));
#pragma omp parallel
            {
            // seen[t] == stamp: triangle t was already measured for the current voxel. Measuring
            // it again gives the same distance, which cannot change the choice.
            std::vector<std::uint32_t> seen;
            try
            {
                seen.assign(triangleCount, 0);
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR(function, "Cannot allocate the search marks of ", triangleCount, " triangles");
            }
            std::uint32_t stamp = 0;
#pragma omp for schedule(dynamic, 16)
            for (std::int64_t row = 0; row < rows; row++)
            {
                progress.advance();
                NearestTriangle* out = samples + row * n0;
                for (std::int64_t x = 0; x < n0; x++) out[x] = NearestTriangle::None();
                const std::int64_t y = row % n1, z = row / n1;
                const std::uint64_t* bits = band.data() + row * words;
                for (std::int64_t w = 0; w < words; w++)
                    for (std::uint64_t word = bits[w]; word; word &= word - 1)
                    {
                        const std::int64_t x = w * 64 + std::countr_zero(word);
                        const Point<double, 3> p{{Centre(x, res[0]), Centre(y, res[1]), Centre(z, res[2])}};
                        if (++stamp == 0)
                        {
                            std::fill(seen.begin(), seen.end(), 0);
                            stamp = 1;
                        }
                        double best = NearestTriangle::None().distance2;
                        int triangle = -1;
                        for (const NeighborOffset& offset : table)
                        {
                            if (offset.lowerBound > best) break;
                            // The offset and its mirror images, each voxel once.
                            const std::int64_t xs[2] = {x + offset.dx, x - offset.dx};
                            const std::int64_t ys[2] = {y + offset.dy, y - offset.dy};
                            const std::int64_t zs[2] = {z + offset.dz, z - offset.dz};
                            for (int a = 0; a < (offset.dz ? 2 : 1); a++)
                            {
                                if (zs[a] < 0 || zs[a] >= n2) continue;
                                for (int b = 0; b < (offset.dy ? 2 : 1); b++)
                                {
                                    if (ys[b] < 0 || ys[b] >= n1) continue;
                                    for (int c = 0; c < (offset.dx ? 2 : 1); c++)
                                    {
                                        if (xs[c] < 0 || xs[c] >= n0) continue;
                                        const int *begin = nullptr, *end = nullptr;
                                        sparse.range(xs[c], ys[b], zs[a], begin, end);
                                        for (const int* t = begin; t != end; t++)
                                        {
                                            const int index = *t;
                                            std::uint32_t& mark = seen[static_cast<std::size_t>(index)];
                                            if (mark == stamp) continue;
                                            mark = stamp;
                                            const CompactTriangle& candidate = triangles[index];
                                            if (candidate.beyond(p, best)) continue;
                                            const double d2 = candidate.Distance2(p);
                                            // Equal distances go to the lower index, so the
                                            // result does not depend on the order of visits.
                                            if (d2 < best || (d2 == best && index < triangle))
                                            {
                                                best = d2;
                                                triangle = index;
                                            }
                                        }
                                    }
                                }
                            }
                        }
                        out[x].distance2 = best;
                        out[x].triangle = triangle;
                    }
            }
            }
        }
        if (verbose) std::cout << "Computed initial distances: " << Time() - start << "(s)" << std::endl;
        sparse = VoxelTriangles(); // the sweeps need only the records
        std::vector<std::uint64_t>().swap(band);

        start = Time();
        SweepVolumeOf(nearest.samples(), res, triangles, Point<double, 3>{{0, 0, 0}});
        if (verbose) std::cout << "Propagated distances: " << Time() - start << "(s)" << std::endl;
        return nearest;
    }

    RegularGrid<double, 3> DanielssonDistances(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth,
                                               unsigned int radius, XForm<double, 4>& gridToModel, double scale,
                                               bool verbose)
    {
        const RegularGrid<NearestTriangle, 3> nearest =
            NearestTriangles(mesh, depth, lockDepth, radius, gridToModel, scale, verbose);
        RegularGrid<double, 3> result;
        try
        {
            result.resize(nearest.res);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR("Quor::DanielssonDistances", "Cannot allocate the distances of a grid of ", nearest.res[0],
                       "^3 voxels");
        }
        const std::int64_t count = static_cast<std::int64_t>(result.sampleCount());
        double* out = result.samples();
        const NearestTriangle* in = nearest.samples();
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; i++) out[i] = in[i].distance2;
        return result;
    }
} // namespace Quor
