#include "lib/distance/banded/BandSearch.h"

#include <bit>
#include <new>
#include <optional>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"

namespace Quor
{
    void SearchBand(NearestTriangle* samples, const VoxelTriangles& sparse, const std::array<double, 3>& spacing,
                    const std::vector<std::uint64_t>& band, const std::vector<NeighborOffset>& table,
                    const CompactTriangle* triangles, std::size_t triangleCount, Report& report)
    {
        const std::int64_t n0 = sparse.res[0], n1 = sparse.res[1], n2 = sparse.res[2];
        const std::int64_t words = static_cast<std::int64_t>(sparse.wordsPerRow);
        const std::int64_t rows = n1 * n2;
        const auto progress = report.progress("Computing initial distances", static_cast<std::uint64_t>(rows));
        ParallelErrors errors;
#pragma omp parallel
        {
            std::optional<SearchMarks> marks;
            errors.guard(
                [&]
                {
                    try
                    {
                        marks.emplace(triangleCount);
                    }
                    catch (const std::bad_alloc&)
                    {
                        QUOR_ERROR("Quor::DanielssonDistances", "Cannot allocate the search marks of ", triangleCount,
                                   " triangles");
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
                        NearestTriangle* out = samples + row * n0;
                        for (std::int64_t x = 0; x < n0; x++) out[x] = NearestTriangle::None();
                        const std::int64_t y = row % n1, z = row / n1;
                        const std::uint64_t* bits = band.data() + row * words;
                        for (std::int64_t w = 0; w < words; w++)
                            for (std::uint64_t word = bits[w]; word; word &= word - 1)
                            {
                                const std::int64_t x = w * 64 + std::countr_zero(word);
                                out[x] = NearestInBox(x, y, z, sparse, spacing, table, triangles, *marks);
                            }
                    });
            }
        }
        errors.rethrow();
    }
} // namespace Quor
