// SpacedEDT against the brute force of SpacedBruteForce.h on small grids of many shapes and
// spacings, and its contract: thread counts, the storage array, refused arguments, stages.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/distance/SpacedEDT.h"
#include "lib/distance/SquaredEDT.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/distance/SpacedBruteForce.h"
#include "tests/support/RecordingReport.h"

using namespace Quor;
using SpacedTest::Spacing;

namespace
{
    // Tosses one coin per sample in storage order, so equal arguments give the same mask and a
    // failing case can be run again from its printed shape and density together with its seed.
    RegularGrid<unsigned char, 3> RandomMask(const DistanceTest::Res& res, double density, unsigned int seed)
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(res);
        std::mt19937 random(seed);
        std::bernoulli_distribution coin(density);
        for (std::size_t i = 0; i < mask.sampleCount(); i++) mask[i] = coin(random) ? 1 : 0;
        return mask;
    }

    // Any nonzero flag counts as a seed. The order of the list has no effect on the check, which
    // takes a minimum over it, and an empty list makes the check expect the grid's diagonal
    // instead.
    std::vector<SpacedTest::Seed> Seeds(const RegularGrid<unsigned char, 3>& mask)
    {
        std::vector<SpacedTest::Seed> seeds;
        for (unsigned int z = 0; z < mask.res[2]; z++)
            for (unsigned int y = 0; y < mask.res[1]; y++)
                for (unsigned int x = 0; x < mask.res[0]; x++)
                    if (mask(x, y, z)) seeds.push_back({x, y, z});
        return seeds;
    }

    // SpacedEDT returns its floats as bit patterns in an unsigned grid, so they are reinterpreted
    // rather than converted: the sample 0x3F800000 becomes 1.0f, where a conversion would give
    // 1065353216.0f.
    std::vector<float> Floats(const RegularGrid<unsigned int, 3>& grid)
    {
        std::vector<float> out;
        for (std::size_t i = 0; i < grid.sampleCount(); i++) out.push_back(std::bit_cast<float>(grid[i]));
        return out;
    }

    // Leaves the samples as raw bits, so that comparing two results tells +0 from -0, which
    // compare equal as floats.
    std::vector<std::uint32_t> Samples(const RegularGrid<unsigned int, 3>& grid)
    {
        return std::vector<std::uint32_t>(grid.samples(), grid.samples() + grid.sampleCount());
    }

    // Adds to nearTies without resetting it, so a caller can sum the count over many masks.
    testing::AssertionResult MatchesBruteForce(const RegularGrid<unsigned char, 3>& mask, const Spacing& spacing,
                                               int& nearTies)
    {
        return SpacedTest::MatchesBruteForce(mask.res, Seeds(mask), spacing, Floats(SpacedEDT(mask, spacing)),
                                             nearTies);
    }
} // namespace

TEST(SpacedEDT, MatchesBruteForceOnSmallGridsOfManyShapesAndSpacings)
{
    // Sides of 1 along each axis, and along two or all three of them, leave passes with lines of a
    // single sample.
    const DistanceTest::Res shapes[] = {{7, 6, 5},  {9, 8, 7},  {16, 5, 9}, {1, 9, 8}, {9, 1, 8},  {9, 8, 1},
                                        {13, 1, 1}, {1, 13, 1}, {1, 1, 13}, {1, 1, 1}, {40, 3, 30}};
    const Spacing spacings[] = {{1, 1, 3}, {3, 1, 1}, {0.5, 0.7, 2.5}, {1e-3, 2e-3, 5e-4}, {7.3, 0.01, 1}, {1, 1, 1}};
    // With 11 shapes and 6 spacings this makes 264 masks. At 0.004 a 13-voxel line has no seed
    // about 95 times in 100, so the small shapes also exercise the diagonal that is expected
    // without seeds.
    const double densities[] = {0.004, 0.03, 0.2, 0.6};
    int nearTies = 0;
    unsigned int seed = 1;
    for (const auto& res : shapes)
        for (const Spacing& spacing : spacings)
            for (double density : densities)
            {
                // The seed advances for each combination, so no two of them share a random
                // sequence.
                const auto mask = RandomMask(res, density, seed++);
                EXPECT_TRUE(MatchesBruteForce(mask, spacing, nearTies))
                    << res[0] << " x " << res[1] << " x " << res[2] << ", spacing " << spacing[0] << " " << spacing[1]
                    << " " << spacing[2] << ", density " << density;
            }
    // Goes into the test report only; no limit is asserted on the number of near ties.
    RecordProperty("nearTies", nearTies);
}

// Seeds on a lattice whose steps are equally long in physical units: many voxels lie at
// exactly the same distance from several seeds, whose double sums may still round apart.
TEST(SpacedEDT, EquidistantSeedsMatchBruteForce)
{
    const Spacing spacing = {0.3, 0.1, 0.6}; // steps of 6, 18 and 3 voxels are 1.8 long
    RegularGrid<unsigned char, 3> mask;
    mask.resize(25, 37, 13);
    // Seeds fall on x = 1, 7, 13, 19, y = 2, 20 and z = 0, 3, 6, 9, 12, which is 40 in all. Voxel
    // (4, 11, 0), for example, is 0.9 away along both x and y from the four seeds around it at z =
    // 0.
    for (unsigned int z = 0; z < 13; z++)
        for (unsigned int y = 0; y < 37; y++)
            for (unsigned int x = 0; x < 25; x++) mask(x, y, z) = x % 6 == 1 && y % 18 == 2 && z % 3 == 0;
    int nearTies = 0;
    EXPECT_TRUE(MatchesBruteForce(mask, spacing, nearTies));
    RecordProperty("nearTies", nearTies);
}

// The two extremes are compared exactly, without the near-tie allowance of the brute-force check.
TEST(SpacedEDT, NoSeedGivesTheDiagonalAndAllSeedsGiveZero)
{
    const Spacing spacing = {0.5, 0.7, 2.5};
    for (const DistanceTest::Res res : {DistanceTest::Res{6, 5, 4}, DistanceTest::Res{1, 1, 7}})
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(res);
        std::fill(mask.samples(), mask.samples() + mask.sampleCount(), 0);
        // The diagonal uses whole sides, not sides less one, so it is longer than the distance
        // between any two voxel centres. For 6 x 5 x 4 it is sqrt(9 + 12.25 + 100), about 11.01.
        const float far = static_cast<float>(
            std::sqrt(std::pow(res[0] * 0.5, 2) + std::pow(res[1] * 0.7, 2) + std::pow(res[2] * 2.5, 2)));
        for (float d : Floats(SpacedEDT(mask, spacing))) ASSERT_EQ(d, far);
        std::fill(mask.samples(), mask.samples() + mask.sampleCount(), 1);
        for (std::uint32_t bits : Samples(SpacedEDT(mask, spacing))) ASSERT_EQ(bits, 0u); // +0
    }
}

TEST(SpacedEDT, ResultDoesNotDependOnWorkerCount)
{
    const auto mask = RandomMask({61, 47, 39}, 0.002, 9);
    const Spacing spacing = {0.5, 0.7, 2.5};
    // Four times the processor count gives more workers than can run at once, which varies how
    // their work interleaves.
    const int many = 4 * omp_get_num_procs();
    const auto one = DistanceTest::WithThreads(1, [&] { return Samples(SpacedEDT(mask, spacing)); });
    for (int threads : {3, many})
        EXPECT_EQ(DistanceTest::WithThreads(threads, [&] { return Samples(SpacedEDT(mask, spacing)); }), one)
            << threads << " threads";
}

TEST(SpacedEDT, WritesIntoAStorageArrayOfTheSameSampleCount)
{
    const auto mask = RandomMask({8, 6, 5}, 0.05, 4);
    const Spacing spacing = {1, 1, 3};
    RegularGrid<unsigned int, 3> storage;
    // 5 * 8 * 6 and 8 * 6 * 5 are both 240 samples: the count matches while the shape does not, so
    // the result must also take its resolution from the mask.
    storage.resize(5, 8, 6);
    // Read before the move, since the grid gives up its array to the call; the same pointer in the
    // result shows that nothing was reallocated.
    const unsigned int* array = storage.samples();
    const auto out = SpacedEDT(mask, spacing, Report::Silent(), std::move(storage));
    EXPECT_EQ(out.samples(), array);
    EXPECT_EQ(out.res, mask.res);
    EXPECT_EQ(Samples(out), Samples(SpacedEDT(mask, spacing)));
}

TEST(SpacedEDT, RefusesSpacingsAndSidesItCannotHandle)
{
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    RegularGrid<unsigned char, 3> mask;
    mask.resize(4, 4, 4);
    // The last two spacings are positive and finite, so they get past the first check and fail on
    // their squares: 1e-160 squared is 1e-320, below the normal range of double, and 1e154 squared
    // is 1e308, which overflows once multiplied by the square of even two voxels. Where the
    // expected text ends at the colon, the printed numbers are left open.
    const struct
    {
        Spacing spacing;
        const char* message;
    } cases[] = {
        {{0, 1, 1}, "Voxel spacing must be positive and finite: 0 1 1"},
        {{1, -2, 1}, "Voxel spacing must be positive and finite: 1 -2 1"},
        {{1, 1, nan}, "Voxel spacing must be positive and finite: "},
        {{inf, 1, 1}, "Voxel spacing must be positive and finite: "},
        {{1, 1e-160, 1}, "Voxel spacing out of range for squared distances in double: "},
        {{1, 1, 1e154}, "Voxel spacing out of range for squared distances in double: "},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(DistanceTest::ThrowsMatching([&] { SpacedEDT(mask, c.spacing); }, c.message)) << c.message;
    RegularGrid<unsigned char, 3> wide;
    wide.resize(MaxEDTSide + 1, 1, 1);
    EXPECT_TRUE(DistanceTest::ThrowsMatching([&] { SpacedEDT(wide, {1, 1, 3}); }, "Grid side exceeds 32768"));
}

TEST(SpacedEDT, ReportsTheStagesOfSquaredEDT)
{
    QuorTest::RecordingReport report;
    SpacedEDT(RandomMask({5, 4, 3}, 0.1, 2), {1, 1, 3}, report);
    // An assertion that ends the test, because the lines below index both stages.
    ASSERT_EQ(report.stages.size(), 2u);
    EXPECT_EQ(report.stages[0].label, "Initial propagation: ");
    EXPECT_EQ(report.stages[1].label, "Remaining propagation: ");
}
