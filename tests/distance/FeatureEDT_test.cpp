// The feature transforms against brute force on small grids: every voxel's index names a seed at
// exactly the distance returned, which is bit for bit the plain transform's; the tie rule of the
// integer engine; thread counts; refused arguments.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <regex>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/distance/FeatureEDT.h"
#include "lib/distance/SpacedEDT.h"
#include "lib/distance/SquaredEDT.h"
#include "tests/distance/SpacedBruteForce.h"
#include "tests/support/RecordingReport.h"

using namespace Quor;
using SpacedTest::Res;
using SpacedTest::Spacing;

namespace
{
    // A density of 0 gives a mask without seeds and 1 a mask of nothing else. Standard libraries
    // may turn the same draws into different masks, which does no harm, as the expected results
    // are worked out from the mask itself.
    RegularGrid<unsigned char, 3> RandomMask(const Res& res, double density, unsigned int seed)
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(res);
        std::mt19937 random(seed);
        std::bernoulli_distribution coin(density);
        for (std::size_t i = 0; i < mask.sampleCount(); i++) mask[i] = coin(random) ? 1 : 0;
        return mask;
    }

    // Comparing the samples as integers makes the test exact for SpacedEDT too, whose samples are
    // the bits of floats.
    std::vector<std::uint32_t> Samples(const RegularGrid<unsigned int, 3>& grid)
    {
        return std::vector<std::uint32_t>(grid.samples(), grid.samples() + grid.sampleCount());
    }

    std::array<std::int64_t, 3> Coordinates(const Res& r, std::uint64_t index)
    {
        // Undoes the x-fastest numbering: in a 5 x 6 x 1 grid, index 17 gives x = 17 % 5 = 2, y =
        // 17 / 5 % 6 = 3 and z = 17 / 5 / 6 = 0. The signed result lets callers subtract
        // coordinates. NoNearestSeed is no index and must be sorted out before the call.
        return {std::int64_t(index % r[0]), std::int64_t(index / r[0] % r[1]), std::int64_t(index / r[0] / r[1])};
    }

    // Every voxel against every seed, in integers: the index must name a seed at the least squared
    // distance, and of those the lowest index.
    testing::AssertionResult SquaredFeaturesMatchBruteForce(const RegularGrid<unsigned char, 3>& mask,
                                                            const std::vector<std::uint32_t>& nearest)
    {
        const Res r = mask.res;
        // Filled in index order, which the tie rule in the loop below relies on.
        std::vector<std::uint64_t> seeds;
        for (std::uint64_t i = 0; i < mask.sampleCount(); i++)
            if (mask[i]) seeds.push_back(i);
        for (std::uint64_t v = 0; v < mask.sampleCount(); v++)
        {
            const auto p = Coordinates(r, v);
            std::int64_t least = std::numeric_limits<std::int64_t>::max();
            // Without seeds the inner loop never runs, so this value stays and is what nearest has
            // to hold.
            std::uint64_t lowest = NoNearestSeed;
            for (std::uint64_t s : seeds)
            {
                const auto q = Coordinates(r, s);
                const std::int64_t dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
                const std::int64_t d = dx * dx + dy * dy + dz * dz;
                if (d < least) least = d, lowest = s; // seeds ascend: the first at `least` is the lowest
            }
            if (nearest[v] != lowest)
                return testing::AssertionFailure()
                       << "voxel " << v << ": index " << nearest[v] << ", lowest nearest seed " << lowest
                       << " at squared distance " << least;
        }
        return testing::AssertionSuccess();
    }

    // The index names a seed whose distance, evaluated as SpacedEDT.h says, is bit for bit the
    // returned one, and that one is the brute force's least distance or a near tie of it.
    testing::AssertionResult SpacedFeaturesMatchBruteForce(const RegularGrid<unsigned char, 3>& mask, const Spacing& w,
                                                           const RegularGrid<unsigned int, 3>& dist,
                                                           const std::vector<std::uint32_t>& nearest)
    {
        // Unlike the integer check, this one has no tie rule: of several seeds at the returned
        // distance the transform may name whichever it likes.
        std::vector<SpacedTest::Seed> seeds;
        std::vector<float> floats;
        for (std::uint64_t v = 0; v < mask.sampleCount(); v++)
        {
            if (mask[v]) seeds.push_back(Coordinates(mask.res, v));
            floats.push_back(std::bit_cast<float>(dist[v]));
        }
        int nearTies = 0;
        // The distances are settled first, so the loop below only has to tie each index to the
        // distance returned for its voxel.
        const auto distances = SpacedTest::MatchesBruteForce(mask.res, seeds, w, floats, nearTies);
        if (!distances) return distances;
        for (std::uint64_t v = 0; v < mask.sampleCount(); v++)
        {
            if (seeds.empty())
            {
                if (nearest[v] != NoNearestSeed) return testing::AssertionFailure() << "voxel " << v << " has a seed";
                continue;
            }
            // The range is tested before the mask is read, so a wild index is reported rather than
            // used as a subscript.
            if (nearest[v] >= mask.sampleCount() || !mask[nearest[v]])
                return testing::AssertionFailure() << "voxel " << v << ": index " << nearest[v] << " is no seed";
            const auto p = Coordinates(mask.res, v);
            // The narrowing to float comes last, after the square root; rounding earlier could
            // change the last bit, and the comparison below is on bits.
            const float d = static_cast<float>(
                std::sqrt(SpacedTest::SquaredDistance(Coordinates(mask.res, nearest[v]), p[0], p[1], p[2], w)));
            if (std::bit_cast<std::uint32_t>(d) != dist[v])
                return testing::AssertionFailure() << "voxel " << v << ": seed " << nearest[v] << " at " << d
                                                   << ", returned " << std::bit_cast<float>(dist[v]);
        }
        return testing::AssertionSuccess();
    }

    // One voxel, a line along each axis, a plane across each axis, and three full volumes, so that
    // each pass also meets an extent of 1.
    const Res Shapes[] = {{1, 1, 1}, {7, 1, 1}, {1, 9, 1},   {1, 1, 11},  {5, 6, 1},
                          {1, 6, 7}, {9, 1, 8}, {13, 10, 7}, {17, 3, 20}, {33, 18, 5}};
    // The ends are the special cases: 0.0 leaves no seed to name, and at 1.0 every voxel is its
    // own nearest seed. At 0.002 a small grid often has no seed or a single one.
    const double Densities[] = {0.0, 0.002, 0.03, 0.3, 1.0};
    // Two workers for the many small grids of the table tests: waking every processor's worker
    // for each tiny call costs more than the grids (the thread counts have a test of their own).
    struct FewThreads
    {
        // Member initialisers run before the constructor's body, so this reads the count from
        // before the change.
        int before = omp_get_max_threads();
        FewThreads() { omp_set_num_threads(2); }
        // A destructor also restores the count when a failing ASSERT returns from the test early.
        ~FewThreads() { omp_set_num_threads(before); }
    };
} // namespace

TEST(SquaredFeatureEDT, NamesTheLowestNearestSeedAndKeepsSquaredEDTsBits)
{
    const FewThreads few;
    unsigned int seed = 1;
    for (const Res& res : Shapes)
        for (double density : Densities)
        {
            const auto mask = RandomMask(res, density, seed++);
            // The fill is larger than any index here, the largest grid having 33 * 18 * 5 = 2970
            // voxels, so an entry left unwritten cannot pass for a seed.
            std::vector<std::uint32_t> nearest(mask.sampleCount(), 12345);
            const auto features = SquaredFeatureEDT(mask, nearest.data());
            // Recording the seeds must not alter the distances, so they are compared with those of
            // the plain transform on the same mask.
            EXPECT_EQ(Samples(features), Samples(SquaredEDT(mask)))
                << res[0] << "x" << res[1] << "x" << res[2] << " density " << density;
            EXPECT_TRUE(SquaredFeaturesMatchBruteForce(mask, nearest))
                << res[0] << "x" << res[1] << "x" << res[2] << " density " << density;
        }
}

// Seeds placed symmetrically about voxels, so that most voxels have several equally near seeds.
TEST(SquaredFeatureEDT, EqualDistancesGoToTheLowestIndexOnEveryAxis)
{
    const Res res = {9, 9, 9};
    // In the first set the voxel (4, 4, 4) is at squared distance 16 from all six seeds. Their
    // indices run from 4 * 9 + 4 = 40 for (4, 4, 0) to 8 * 81 + 40 = 688 for (4, 4, 8), so 40 must
    // be named. In the other sets the centre is equally far from all the seeds as well, at 48 and
    // at 12.
    for (const std::vector<std::array<unsigned int, 3>>& seeds :
         {std::vector<std::array<unsigned int, 3>>{{0, 4, 4}, {8, 4, 4}, {4, 0, 4}, {4, 8, 4}, {4, 4, 0}, {4, 4, 8}},
          {{0, 0, 0}, {8, 8, 8}, {0, 8, 0}, {8, 0, 8}},
          {{2, 2, 2}, {6, 2, 2}, {2, 6, 2}, {6, 6, 2}, {2, 2, 6}, {6, 2, 6}, {2, 6, 6}, {6, 6, 6}}})
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(res);
        for (std::size_t i = 0; i < mask.sampleCount(); i++) mask[i] = 0;
        for (const auto& s : seeds) mask(s[0], s[1], s[2]) = 1;
        std::vector<std::uint32_t> nearest(mask.sampleCount());
        (void)SquaredFeatureEDT(mask, nearest.data());
        EXPECT_TRUE(SquaredFeaturesMatchBruteForce(mask, nearest));
    }
}

// Long runs of seeds along every axis around holes of several shapes, where many voxels of a hole
// have equally near seeds.
TEST(SquaredFeatureEDT, RunsOfSeedsAroundHolesNameTheLowestNearestSeed)
{
    const FewThreads few;
    const Res res = {21, 18, 17};
    for (int holes = 0; holes < 3; holes++)
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(res);
        for (unsigned int z = 0; z < res[2]; z++)
            for (unsigned int y = 0; y < res[1]; y++)
                for (unsigned int x = 0; x < res[0]; x++)
                {
                    const int dx = int(x) - 10, dy = int(y) - 9, dz = int(z) - 8;
                    // Hole 0 is a ball of radius 6 about (10, 9, 8). Hole 1 is a bar of 9 x 5
                    // columns through all slices, joined with the three slices 7 to 9. Hole 2
                    // empties each slice with z % 3 == 1 and, in the others, leaves only the rows
                    // and columns at multiples of 5 in y and 4 in x.
                    const bool hole = holes == 0   ? dx * dx + dy * dy + dz * dz <= 36
                                      : holes == 1 ? (std::abs(dx) < 5 && std::abs(dy) < 3) || std::abs(dz) < 2
                                                   : (x % 4 != 0 && y % 5 != 0) || z % 3 == 1;
                    mask(x, y, z) = hole ? 0 : 1;
                }
        std::vector<std::uint32_t> nearest(mask.sampleCount());
        const auto features = SquaredFeatureEDT(mask, nearest.data());
        EXPECT_EQ(Samples(features), Samples(SquaredEDT(mask))) << "holes " << holes;
        EXPECT_TRUE(SquaredFeaturesMatchBruteForce(mask, nearest)) << "holes " << holes;
    }
}

TEST(SpacedFeatureEDT, NamesASeedAtTheReturnedDistanceWithSpacedEDTsBits)
{
    const FewThreads few;
    // Equal steps, one longer axis, and three different steps that are not whole numbers.
    const Spacing spacings[] = {{1, 1, 1}, {1, 1, 3}, {0.5, 0.7, 2.5}};
    unsigned int seed = 100;
    for (const Spacing& w : spacings)
        for (const Res& res : Shapes)
            for (double density : {0.0, 0.002, 0.03, 0.3})
            {
                const auto mask = RandomMask(res, density, seed++);
                std::vector<std::uint32_t> nearest(mask.sampleCount(), 12345);
                const auto features = SpacedFeatureEDT(mask, w, nearest.data());
                EXPECT_EQ(Samples(features), Samples(SpacedEDT(mask, w)))
                    << res[0] << "x" << res[1] << "x" << res[2] << " spacing " << w[0] << " " << w[1] << " " << w[2];
                EXPECT_TRUE(SpacedFeaturesMatchBruteForce(mask, w, features, nearest))
                    << res[0] << "x" << res[1] << "x" << res[2] << " density " << density << " spacing " << w[0] << " "
                    << w[1] << " " << w[2];
            }
}

TEST(FeatureEDT, OneAndManyThreadsGiveTheSameBytes)
{
    // About 115 seeds are expected among 67 * 45 * 38 = 114570 voxels, so most voxels lie well
    // away from their nearest seed.
    const auto mask = RandomMask({67, 45, 38}, 0.001, 7);
    const int before = omp_get_max_threads();
    // The first subscript is the thread count, the second the engine, squared or spaced. Each
    // entry holds the distances followed by the indices, so one comparison covers both.
    std::vector<std::uint32_t> results[2][2];
    const int counts[2] = {1, 15};
    for (int t = 0; t < 2; t++)
    {
        omp_set_num_threads(counts[t]);
        std::vector<std::uint32_t> nearest(mask.sampleCount());
        results[t][0] = Samples(SquaredFeatureEDT(mask, nearest.data()));
        // The indices are saved before the spaced call, which writes into the same array.
        results[t][0].insert(results[t][0].end(), nearest.begin(), nearest.end());
        results[t][1] = Samples(SpacedFeatureEDT(mask, {0.5, 0.7, 2.5}, nearest.data()));
        results[t][1].insert(results[t][1].end(), nearest.begin(), nearest.end());
    }
    omp_set_num_threads(before);
    EXPECT_EQ(results[0][0], results[1][0]);
    EXPECT_EQ(results[0][1], results[1][1]);
}

TEST(FeatureEDT, RefusesGridsWhoseIndicesDoNotFit32BitsBeforeAnyWork)
{
    // No samples are allocated: the refusal comes before the mask is read.
    RegularGrid<unsigned char, 3> mask;
    // 32768 * 32768 * 4 is exactly 2^32, the smallest count that is refused. Setting res without
    // resize gives the grid a size but no samples.
    mask.res = {32768, 32768, 4};
    std::uint32_t nearest = 0;
    for (int spaced = 0; spaced < 2; spaced++)
    {
        try
        {
            if (spaced)
                (void)SpacedFeatureEDT(mask, {1, 1, 1}, &nearest);
            else
                (void)SquaredFeatureEDT(mask, &nearest);
            ADD_FAILURE() << "no error";
        }
        catch (const Quor::Exception& e)
        {
            // In this regular expression grammar a dot does not match a line break, so the
            // function's name must end one line and the reason must stand on the very next. The
            // caret is escaped because it would otherwise be an anchor.
            EXPECT_TRUE(
                std::regex_search(e.what(), std::regex(spaced ? "Quor::SpacedFeatureEDT\n.*fewer than 2\\^32"
                                                              : "Quor::SquaredFeatureEDT\n.*fewer than 2\\^32")))
                << e.what();
        }
    }
    // A single value stands in for the whole output array, and it must still hold what it had
    // before the two calls.
    EXPECT_EQ(nearest, 0u);
}

TEST(FeatureEDT, ReportsThePlainStages)
{
    const auto mask = RandomMask({8, 8, 8}, 0.1, 5);
    std::vector<std::uint32_t> nearest(mask.sampleCount());
    for (int spaced = 0; spaced < 2; spaced++)
    {
        // A new report for each engine, so that the labels of the first run are not counted with
        // those of the second.
        QuorTest::RecordingReport report;
        if (spaced)
            (void)SpacedFeatureEDT(mask, {1, 2, 3}, nearest.data(), report);
        else
            (void)SquaredFeatureEDT(mask, nearest.data(), report);
        EXPECT_EQ(report.labels(), (std::vector<std::string>{"Initial propagation: ", "Remaining propagation: "}));
    }
}

// The coordinate overloads name the seeds of the index ones, with -1 without seeds, null y and z
// arrays left alone, and single slices (whose z pass is skipped) and single rows included.
TEST(FeatureEDT, CoordinatesAreTheIndicesSplit)
{
    const FewThreads few;
    const Res shapes[] = {{1, 1, 1}, {9, 1, 1}, {6, 7, 1}, {1, 1, 8}, {13, 10, 7}};
    unsigned int seed = 300;
    for (const Res& res : shapes)
        for (double density : {0.0, 0.01, 0.2})
            for (int spaced = 0; spaced < 2; spaced++)
                for (int nulls = 0; nulls < 2; nulls++)
                {
                    const auto mask = RandomMask(res, density, seed++);
                    const std::size_t count = mask.sampleCount();
                    std::vector<std::uint32_t> nearest(count);
                    std::vector<std::int32_t> axes[3];
                    // 777 is neither a coordinate of these small grids nor the -1 that stands for
                    // no seed, so an element that was not written shows up.
                    for (auto& axis : axes) axis.assign(count, 777);
                    const std::array<std::int32_t*, 3> coordinates = {axes[0].data(), nulls ? nullptr : axes[1].data(),
                                                                      nulls ? nullptr : axes[2].data()};
                    const Spacing w = {0.5, 0.7, 2.5};
                    // The index overload serves as the reference: its results are split into
                    // coordinates below. Both calls must get the same mask and spacing, or equally
                    // near seeds could be told apart differently.
                    const auto byIndex =
                        spaced ? SpacedFeatureEDT(mask, w, nearest.data()) : SquaredFeatureEDT(mask, nearest.data());
                    const auto byCoordinates =
                        spaced ? SpacedFeatureEDT(mask, w, coordinates) : SquaredFeatureEDT(mask, coordinates);
                    EXPECT_EQ(Samples(byIndex), Samples(byCoordinates));
                    for (std::size_t v = 0; v < count; v++)
                    {
                        std::array<std::int64_t, 3> expected = {-1, -1, -1};
                        if (nearest[v] != NoNearestSeed) expected = Coordinates(res, nearest[v]);
                        // With nulls set, only the x array is passed, so the other two must still
                        // hold their fill.
                        for (int a = 0; a < 3; a++)
                            ASSERT_EQ(axes[a][v], a > 0 && nulls ? 777 : expected[a])
                                << res[0] << "x" << res[1] << "x" << res[2] << " voxel " << v << " axis " << a
                                << (spaced ? " spaced" : "");
                    }
                }
}
