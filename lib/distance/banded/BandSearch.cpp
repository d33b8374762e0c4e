#include "lib/distance/banded/BandSearch.h"

#include <algorithm>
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
    } // namespace

    namespace
    {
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
            const auto progress = report.progress("Computing initial distances", static_cast<std::uint64_t>(rows));
            ParallelErrors errors;
#pragma omp parallel
            {
                std::optional<SearchMarks> marks;
                std::optional<PyramidSearch> search;
                errors.guard(
                    [&]
                    {
                        try
                        {
                            marks.emplace(triangleCount);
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
                                    if (!far)
                                        WalkEntries(table.data(), table.data() + walked, x, y, z, p, sparse, triangles,
                                                    stamp, seen, best, triangle);
                                    else if (farther)
                                        search->resume(x, y, z, p, 0, triangles, *marks, stamp, best, triangle);
                                    else if (WalkEntries(table.data(), table.data() + walked, x, y, z, p, sparse,
                                                         triangles, stamp, seen, best, triangle))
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
