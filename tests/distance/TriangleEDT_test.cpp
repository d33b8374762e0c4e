// The transform that carries the seeds' triangles, against brute force on small grids: the
// squares of SquaredEDT on the seeds' mask, bit for bit, and at every voxel the triangle of the
// lowest-indexed seed among the nearest; any thread count gives the same bytes.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/distance/SquaredEDT.h"
#include "lib/distance/TriangleEDT.h"
#include "tests/support/RecordingReport.h"
#include "tests/support/WorkerThreads.h"

using namespace Quor;
using QuorTest::WithThreads;

namespace
{
    using Res = std::array<unsigned int, 3>;

    // Seeds at random with random triangle indices (repeats included), -1 elsewhere.
    RegularGrid<int, 3> RandomSeeds(const Res& res, double density, unsigned int seed)
    {
        RegularGrid<int, 3> grid;
        grid.resize(res);
        std::mt19937 random(seed);
        std::bernoulli_distribution coin(density);
        std::uniform_int_distribution<int> triangle(0, 40);
        for (std::size_t i = 0; i < grid.sampleCount(); i++) grid[i] = coin(random) ? triangle(random) : -1;
        return grid;
    }

    template <typename T>
    std::vector<T> Samples(const RegularGrid<T, 3>& grid)
    {
        return std::vector<T>(grid.samples(), grid.samples() + grid.sampleCount());
    }

    // Every voxel against every seed in integers: the least squared distance (the far value
    // without seeds) and the triangle of the first seed in storage order at that distance.
    void BruteForce(const RegularGrid<int, 3>& seeds, std::vector<std::uint32_t>& squares, std::vector<int>& named)
    {
        const Res r = seeds.res;
        const std::int64_t n0 = r[0], n1 = r[1];
        std::vector<std::int64_t> at;
        for (std::int64_t i = 0; i < std::int64_t(seeds.sampleCount()); i++)
            if (seeds[static_cast<std::size_t>(i)] >= 0) at.push_back(i);
        const std::int64_t far = std::int64_t(r[0]) * r[0] + std::int64_t(r[1]) * r[1] + std::int64_t(r[2]) * r[2];
        squares.assign(seeds.sampleCount(), 0);
        named.assign(seeds.sampleCount(), -1);
        for (std::int64_t v = 0; v < std::int64_t(seeds.sampleCount()); v++)
        {
            std::int64_t least = std::numeric_limits<std::int64_t>::max(), lowest = -1;
            for (const std::int64_t s : at)
            {
                const std::int64_t dx = s % n0 - v % n0, dy = s / n0 % n1 - v / n0 % n1, dz = s / n0 / n1 - v / n0 / n1;
                const std::int64_t d = dx * dx + dy * dy + dz * dz;
                if (d < least) least = d, lowest = s;
            }
            squares[static_cast<std::size_t>(v)] = static_cast<std::uint32_t>(lowest < 0 ? far : least);
            named[static_cast<std::size_t>(v)] = lowest < 0 ? -1 : seeds[static_cast<std::size_t>(lowest)];
        }
    }

    RegularGrid<unsigned char, 3> MaskOf(const RegularGrid<int, 3>& seeds)
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(seeds.res);
        for (std::size_t i = 0; i < seeds.sampleCount(); i++) mask[i] = seeds[i] >= 0 ? 1 : 0;
        return mask;
    }
} // namespace

TEST(TriangleEDT, SquaresAndTrianglesMatchBruteForce)
{
    struct Case
    {
        Res res;
        double density;
    };
    // Lines and planes of one voxel, odd sides, single seeds, dense seeds (many ties), no seeds.
    const Case cases[] = {{{1, 1, 1}, 1.0},   {{1, 1, 1}, 0.0},     {{7, 1, 1}, 0.3},     {{1, 9, 1}, 0.2},
                          {{1, 1, 11}, 0.2},  {{5, 6, 1}, 0.15},    {{1, 5, 7}, 0.1},     {{9, 8, 7}, 0.01},
                          {{9, 8, 7}, 0.08},  {{16, 5, 9}, 0.5},    {{13, 17, 11}, 0.02}, {{12, 12, 12}, 0.0},
                          {{33, 3, 4}, 0.05}, {{20, 20, 20}, 0.003}};
    unsigned int seed = 1;
    for (const Case& c : cases)
        for (int repeat = 0; repeat < 2; repeat++)
        {
            SCOPED_TRACE(testing::Message() << c.res[0] << " x " << c.res[1] << " x " << c.res[2] << " density "
                                            << c.density << " seed " << seed);
            const RegularGrid<int, 3> seeds = RandomSeeds(c.res, c.density, seed++);
            std::vector<std::uint32_t> squares;
            std::vector<int> named;
            BruteForce(seeds, squares, named);
            EXPECT_EQ(Samples(SquaredEDT(MaskOf(seeds))), squares);
            for (const int threads : {1, 4, 16})
            {
                RegularGrid<int, 3> carried = RandomSeeds(c.res, c.density, seed - 1);
                const RegularGrid<unsigned int, 3> out =
                    WithThreads(threads, [&] { return SquaredTriangleEDT(carried); });
                EXPECT_EQ(out.res, c.res);
                EXPECT_EQ(Samples(out), squares) << threads << " threads";
                EXPECT_EQ(Samples(carried), named) << threads << " threads";
            }
        }
}

TEST(TriangleEDT, EquallyNearSeedsNameTheTriangleOfTheLowestIndex)
{
    // Voxel (2, 2, 2) of a 5^3 grid is at squared distance 4 from six seeds, one per axis
    // direction; the one of the lowest index is (2, 2, 0).
    RegularGrid<int, 3> grid;
    grid.resize(5, 5, 5);
    for (std::size_t i = 0; i < grid.sampleCount(); i++) grid[i] = -1;
    const int offsets[6][3] = {{2, 2, 4}, {2, 2, 0}, {0, 2, 2}, {4, 2, 2}, {2, 0, 2}, {2, 4, 2}};
    for (int s = 0; s < 6; s++) grid(offsets[s][0], offsets[s][1], offsets[s][2]) = 10 + s;
    const RegularGrid<unsigned int, 3> squares = SquaredTriangleEDT(grid);
    EXPECT_EQ(squares(2, 2, 2), 4u);
    EXPECT_EQ(grid(2, 2, 2), 11);
    // (2, 2, 1) is nearest to (2, 2, 0) alone; (1, 2, 2) ties (0, 2, 2) at 1 with nothing else.
    EXPECT_EQ(grid(2, 2, 1), 11);
    EXPECT_EQ(grid(1, 2, 2), 12);
}

TEST(TriangleEDT, ReportsTheStagesOfSquaredEDTAndRefusesLongSides)
{
    RegularGrid<int, 3> grid = RandomSeeds({6, 5, 4}, 0.1, 3);
    QuorTest::RecordingReport report;
    (void)SquaredTriangleEDT(grid, report);
    EXPECT_EQ(report.labels(), (std::vector<std::string>{"Initial propagation: ", "Remaining propagation: "}));

    RegularGrid<int, 3> tooLong;
    tooLong.resize(MaxEDTSide + 1, 1, 1);
    for (std::size_t i = 0; i < tooLong.sampleCount(); i++) tooLong[i] = -1;
    try
    {
        (void)SquaredTriangleEDT(tooLong);
        ADD_FAILURE() << "nothing thrown";
    }
    catch (const Exception& e)
    {
        EXPECT_TRUE(std::regex_search(e.what(), std::regex("Grid side exceeds 32768: 32769 x 1 x 1"))) << e.what();
    }
}
