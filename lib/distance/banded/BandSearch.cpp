#include "lib/distance/banded/BandSearch.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/distance/banded/OccupancyPyramid.h"
#include "lib/distance/banded/PyramidSearch.h"

namespace Quor
{
    namespace
    {
        // The entries that every voxel walks before the search turns to the pyramid (the box of
        // radius 7 in a cube): within some 7 voxels of the surface the walk stops within them, and
        // trying their empty offsets costs less than gathering voxels from the pyramid. A table
        // of no more entries (radius 7 or less) is only walked, as before the pyramid.
        constexpr std::size_t WalkedEntries = 512;

        // A copy of a record's bounding ball, four to a cache line, so that the triangles that
        // the ball rules out cost no read of their records.
        struct Ball
        {
            float centre[3];
            float radius;
        };

        // The reach of a ball test for the best squared distance so far: a triangle whose ball
        // lies farther than this beyond its radius is surely farther than `best`. It is the
        // root of CompactTriangle::beyond's bound, widened by far less than that test's slack
        // to cover the rounding of the root and of the sum below, so a ball that this rules out
        // holds nothing as near as `best` either way, and no root is taken per triangle.
        inline double BallReach(double best) { return std::sqrt(best * (1 + 1e-9)) * (1 + 1e-12); }

        inline bool Beyond(const Ball& ball, const Point<double, 3>& q, double reach)
        {
            const double dx = q[0] - ball.centre[0], dy = q[1] - ball.centre[1], dz = q[2] - ball.centre[2];
            const double outer = ball.radius + reach;
            return dx * dx + dy * dy + dz * dz > outer * outer;
        }

        // MeasureTriangles with the balls read from their copies; `reach` is BallReach(best),
        // kept with it.
        inline void MeasureBalls(const int* begin, const int* end, const Point<double, 3>& p, std::uint32_t stamp,
                                 std::uint32_t* seen, const Ball* balls, const CompactTriangle* triangles, double& best,
                                 int& triangle, double& reach)
        {
            for (const int* t = begin; t != end; t++)
            {
                const int index = *t;
                std::uint32_t& mark = seen[static_cast<std::size_t>(index)];
                if (mark == stamp) continue;
                mark = stamp;
                if (Beyond(balls[index], p, reach)) continue;
                const double d2 = triangles[index].Distance2(p);
                if (d2 < best || (d2 == best && index < triangle))
                {
                    best = d2;
                    triangle = index;
                    reach = BallReach(best);
                }
            }
        }

        // Where a table entry's bit lies in a NearOccupancy mask: (dz * 4 + dy) * 4 + dx for an
        // offset below 4 along every axis, None for the others (always walked).
        constexpr std::uint8_t NoBit = 255;
        std::vector<std::uint8_t> MaskBits(const std::vector<NeighborOffset>& table)
        {
            std::vector<std::uint8_t> bits(table.size(), NoBit);
            for (std::size_t i = 0; i < table.size(); i++)
            {
                const NeighborOffset& o = table[i];
                if (o.dx < 4 && o.dy < 4 && o.dz < 4) bits[i] = static_cast<std::uint8_t>((o.dz * 4 + o.dy) * 4 + o.dx);
            }
            return bits;
        }

        // Which offsets below 4 along every axis have an occupied voxel among their mirror images
        // around a voxel of one row: a walk skips the others without looking their voxels up.
        // row() gathers, for every |dy| and |dz| below 4, the union of the occupancy rows at
        // (y +- dy, z +- dz) inside the grid; mask(x) then reads the 7 bits around x of each.
        class NearOccupancy
        {
        public:
            explicit NearOccupancy(const VoxelTriangles& sparse)
                : _sparse(sparse), _words(static_cast<std::int64_t>(sparse.wordsPerRow)),
                  _folded(16 * sparse.wordsPerRow)
            {
            }

            void row(std::int64_t y, std::int64_t z)
            {
                const std::int64_t n1 = _sparse.res[1], n2 = _sparse.res[2];
                std::fill(_folded.begin(), _folded.end(), 0);
                for (std::int64_t dz = -3; dz <= 3; dz++)
                {
                    if (z + dz < 0 || z + dz >= n2) continue;
                    for (std::int64_t dy = -3; dy <= 3; dy++)
                    {
                        if (y + dy < 0 || y + dy >= n1) continue;
                        const std::uint64_t* in = _sparse.occupied.data() + _sparse.rowWord(y + dy, z + dz);
                        std::uint64_t* out = _folded.data() + ((dz < 0 ? -dz : dz) * 4 + (dy < 0 ? -dy : dy)) * _words;
                        for (std::int64_t w = 0; w < _words; w++) out[w] |= in[w];
                    }
                }
            }

            std::uint64_t mask(std::int64_t x) const
            {
                std::uint64_t out = 0;
                for (std::int64_t f = 0; f < 16; f++)
                    out |= std::uint64_t(Folds[Window(_folded.data() + f * _words, x)]) << (4 * f);
                return out;
            }

        private:
            // Bits x - 3 .. x + 3 of a row as bits 0 .. 6 (the padding past the row's end is 0).
            std::uint64_t Window(const std::uint64_t* row, std::int64_t x) const
            {
                const std::int64_t s = x - 3;
                if (s < 0) return (row[0] << (-s)) & 0x7f;
                const std::int64_t w = s >> 6, b = s & 63;
                std::uint64_t v = row[w] >> b;
                if (b > 57 && w + 1 < _words) v |= row[w + 1] << (64 - b);
                return v & 0x7f;
            }

            // A window's bits folded onto |dx|: bit d set when bit 3 + d or bit 3 - d is.
            static constexpr std::array<std::uint8_t, 128> Folds = []
            {
                std::array<std::uint8_t, 128> folds{};
                for (unsigned int w = 0; w < 128; w++)
                    for (unsigned int d = 0; d < 4; d++)
                        if (((w >> (3 + d)) & 1) || ((w >> (3 - d)) & 1)) folds[w] |= std::uint8_t(1u << d);
                return folds;
            }();

            const VoxelTriangles& _sparse;
            std::int64_t _words;
            std::vector<std::uint64_t> _folded;
        };

        // The entries that an occupied voxel walks before the mask is worth gathering: the walk
        // of a voxel at the surface mostly stops within them. An empty voxel gathers it at once.
        constexpr std::size_t UnmaskedEntries = 8;

        // WalkEntries over the entries [0, to) of `table` with the balls' copies and, once the
        // mask is gathered, the entries whose voxels are all empty skipped: the same triangles
        // are measured and the same answer returned.
        inline bool WalkMasked(const NeighborOffset* table, std::size_t to, const std::uint8_t* bits,
                               const NearOccupancy& near, std::int64_t x, std::int64_t y, std::int64_t z,
                               const Point<double, 3>& p, const VoxelTriangles& sparse, const Ball* balls,
                               const CompactTriangle* triangles, std::uint32_t stamp, std::uint32_t* seen,
                               double& bestInOut, int& triangleInOut)
        {
            const std::array<std::int64_t, 3> n = {sparse.res[0], sparse.res[1], sparse.res[2]};
            double best = bestInOut;
            int triangle = triangleInOut;
            double reach = BallReach(best);
            bool open = true;
            std::uint64_t mask = ~std::uint64_t(0);
            const std::uint64_t own = sparse.occupied[sparse.rowWord(y, z) + static_cast<std::uint64_t>(x >> 6)];
            const std::size_t gather = (own >> (x & 63)) & 1 ? UnmaskedEntries : 0;
            for (std::size_t i = 0; i < to; i++)
            {
                const NeighborOffset* offset = table + i;
                if (offset->lowerBound > best)
                {
                    open = false;
                    break;
                }
                if (i == gather) mask = near.mask(x);
                if (bits[i] != NoBit && !((mask >> bits[i]) & 1)) continue;
                ForEachMirrorImage(*offset, x, y, z, n,
                                   [&](std::int64_t vx, std::int64_t vy, std::int64_t vz)
                                   {
                                       const int *begin = nullptr, *end = nullptr;
                                       sparse.range(vx, vy, vz, begin, end);
                                       MeasureBalls(begin, end, p, stamp, seen, balls, triangles, best, triangle,
                                                    reach);
                                   });
            }
            bestInOut = best;
            triangleInOut = triangle;
            return open;
        }

        // The search over the rows of the band. sink.row(row) sets every voxel of the row as
        // beyond the band and gives the row's writer, whose store(x, distance2, triangle) then
        // takes each voxel of the row that lies in the band.
        template <typename Sink>
        void SearchRows(const Sink& sink, const VoxelTriangles& sparse, const std::array<double, 3>& spacing,
                        const std::vector<std::uint64_t>& band, const std::vector<NeighborOffset>& table,
                        const CompactTriangle* triangles, std::size_t triangleCount, Report& report)
        {
            const std::int64_t n0 = sparse.res[0], n1 = sparse.res[1], n2 = sparse.res[2];
            const std::int64_t words = static_cast<std::int64_t>(sparse.wordsPerRow);
            const std::int64_t rows = n1 * n2;
            const bool far = table.size() > WalkedEntries && PyramidSearch::Fits(table);
            const std::size_t walked = far ? WalkedEntries : table.size();
            std::optional<OccupancyPyramid> pyramid;
            if (far)
            {
                try
                {
                    pyramid.emplace(sparse);
                }
                catch (const std::bad_alloc&)
                {
                    QUOR_ERROR("Quor::DanielssonDistances", "Cannot allocate the occupancy pyramid of a grid of ", n0,
                               " x ", n1, " x ", n2, " voxels");
                }
            }
            std::vector<Ball> balls;
            std::vector<std::uint8_t> maskBits;
            try
            {
                balls.resize(triangleCount);
                maskBits = MaskBits(table);
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR("Quor::DanielssonDistances", "Cannot allocate the balls of ", triangleCount, " triangles");
            }
            const std::int64_t ballCount = static_cast<std::int64_t>(triangleCount);
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < ballCount; i++)
            {
                const CompactTriangle& t = triangles[i];
                balls[static_cast<std::size_t>(i)] = Ball{{t.centre[0], t.centre[1], t.centre[2]}, t.radius};
            }
            const auto progress = report.progress("Computing initial distances", static_cast<std::uint64_t>(rows));
            ParallelErrors errors;
#pragma omp parallel
            {
                std::optional<SearchMarks> marks;
                std::optional<PyramidSearch> search;
                std::optional<NearOccupancy> near;
                errors.guard(
                    [&]
                    {
                        try
                        {
                            marks.emplace(triangleCount);
                            near.emplace(sparse);
                        }
                        catch (const std::bad_alloc&)
                        {
                            QUOR_ERROR("Quor::DanielssonDistances", "Cannot allocate the search marks of ",
                                       triangleCount, " triangles");
                        }
                        try
                        {
                            if (far) search.emplace(sparse, *pyramid, table);
                        }
                        catch (const std::bad_alloc&)
                        {
                            QUOR_ERROR("Quor::DanielssonDistances", "Cannot allocate a search queue");
                        }
                    });
                // Every member takes part in the loop; once any has failed, the rows are skipped.
#pragma omp for schedule(dynamic, 16)
                for (std::int64_t row = 0; row < rows; row++)
                {
                    if (errors.failed()) continue;
                    errors.guard(
                        [&]
                        {
                            progress->advance();
                            std::uint32_t* const seen = marks->seen();
                            const auto out = sink.row(row);
                            const std::int64_t y = row % n1, z = row / n1;
                            const std::uint64_t* bits = band.data() + row * words;
                            if (std::none_of(bits, bits + words, [](std::uint64_t b) { return b != 0; })) return;
                            near->row(y, z);
                            // A voxel next to one whose walk went past the walked entries likely goes
                            // past them too, and then starts in the pyramid straight away.
                            bool farther = false;
                            for (std::int64_t w = 0; w < words; w++)
                                for (std::uint64_t word = bits[w]; word; word &= word - 1)
                                {
                                    const std::int64_t x = w * 64 + std::countr_zero(word);
                                    const Point<double, 3> p{{CellCentre(x, spacing[0]), CellCentre(y, spacing[1]),
                                                              CellCentre(z, spacing[2])}};
                                    const std::uint32_t stamp = marks->nextVoxel();
                                    double best = NearestTriangle::None().distance2;
                                    int triangle = -1;
                                    const auto walk = [&]
                                    {
                                        return WalkMasked(table.data(), walked, maskBits.data(), *near, x, y, z, p,
                                                          sparse, balls.data(), triangles, stamp, seen, best, triangle);
                                    };
                                    if (!far)
                                        walk();
                                    else if (farther)
                                        search->resume(x, y, z, p, 0, triangles, *marks, stamp, best, triangle);
                                    else if (walk())
                                        search->resume(x, y, z, p, walked, triangles, *marks, stamp, best, triangle);
                                    if (far) farther = best > table[walked].lowerBound;
                                    out.store(x, best, triangle);
                                }
                        });
                }
            }
            errors.rethrow();
        }
    } // namespace

    void SearchBand(NearestTriangle* samples, const VoxelTriangles& sparse, const std::array<double, 3>& spacing,
                    const std::vector<std::uint64_t>& band, const std::vector<NeighborOffset>& table,
                    const CompactTriangle* triangles, std::size_t triangleCount, Report& report)
    {
        struct Row
        {
            NearestTriangle* out;
            void store(std::int64_t x, double distance2, int triangle) const { out[x] = {distance2, triangle}; }
        };
        struct Records
        {
            NearestTriangle* samples;
            std::int64_t n0;
            Row row(std::int64_t row) const
            {
                NearestTriangle* out = samples + row * n0;
                for (std::int64_t x = 0; x < n0; x++) out[x] = NearestTriangle::None();
                return Row{out};
            }
        };
        SearchRows(Records{samples, sparse.res[0]}, sparse, spacing, band, table, triangles, triangleCount, report);
    }

    void SearchBandRoots(float* distances, int* named, float scale, const VoxelTriangles& sparse,
                         const std::array<double, 3>& spacing, const std::vector<std::uint64_t>& band,
                         const std::vector<NeighborOffset>& table, const CompactTriangle* triangles,
                         std::size_t triangleCount, Report& report)
    {
        struct Row
        {
            float* roots;
            int* named;
            float scale;
            void store(std::int64_t x, double distance2, int triangle) const
            {
                roots[x] = static_cast<float>(std::sqrt(distance2)) * scale;
                if (named) named[x] = triangle;
            }
        };
        struct Roots
        {
            float* distances;
            int* named;
            float scale;
            std::int64_t n0;
            Row row(std::int64_t row) const
            {
                float* roots = distances + row * n0;
                std::fill(roots, roots + n0, std::numeric_limits<float>::infinity());
                int* names = named ? named + row * n0 : nullptr;
                if (names) std::fill(names, names + n0, -1);
                return Row{roots, names, scale};
            }
        };
        SearchRows(Roots{distances, named, scale, sparse.res[0]}, sparse, spacing, band, table, triangles,
                   triangleCount, report);
    }
} // namespace Quor
