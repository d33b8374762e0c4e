/*
 * Checks SquaredEDT, whose result is the squared distance in voxels to the nearest nonzero flag,
 * against independent computations. Small or thin grids go against a brute force, larger ones
 * against a windowed scan written here, and simple layouts against numbers worked out by hand.
 * Masks come from generators with fixed seeds, and since the distances are integers they are
 * compared exactly, as flat vectors. The other tests cover the contract: reuse of a storage array,
 * empty grids, the side limit, independence of the thread count, progress reports and exceptions
 * thrown by a meter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/distance/SquaredEDT.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/support/RecordingReport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    // Densities 0 and 1 are exact: they give a mask with no seed and one with nothing but seeds,
    // and several tests start from the empty one and set single voxels by hand.
    RegularGrid<unsigned char, 3> RandomMask(const Res& res, double density, unsigned int seed)
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(res);
        std::mt19937 random(seed);
        std::bernoulli_distribution coin(density);
        for (std::size_t i = 0; i < mask.sampleCount(); i++) mask[i] = coin(random) ? 1 : 0;
        return mask;
    }

    // The cost grows with voxels times seeds, which limits it to small grids or few seeds.
    std::vector<std::uint32_t> BruteForce(const RegularGrid<unsigned char, 3>& mask)
    {
        return BruteForceSquaredEDT(mask.res,
                                    std::vector<unsigned char>(mask.samples(), mask.samples() + mask.sampleCount()));
    }

    // The classic separable scan with monotone search windows: an independent route to the same
    // minimum, fast enough for grids where the brute force is not.
    std::vector<std::uint32_t> WindowedScan(const RegularGrid<unsigned char, 3>& mask)
    {
        const Res& r = mask.res;
        // Marks samples that have no seed on their line so far. In a grid without seeds it
        // survives all passes, because far plus a squared step is larger than far.
        const std::uint32_t far = FarValue(r);
        std::vector<std::uint32_t> g(mask.sampleCount(), far);
        // The x pass: a sweep to the right gives the squared distance to the last seed on the
        // left, and a sweep back keeps the smaller of that and the one on the right. Flags 0 1 0 0
        // 1 become far 0 1 4 0 after the first sweep and 1 0 1 1 0 after the second.
        for (std::size_t row = 0; row < std::size_t(r[1]) * r[2]; row++)
        {
            const std::size_t o = row * r[0];
            // Until a seed is met, d counts from nothing and must not be used.
            bool seen = false;
            std::uint32_t d = 0;
            for (unsigned int x = 0; x < r[0]; x++)
                if (mask[o + x])
                    g[o + x] = 0, d = 0, seen = true;
                else if (seen)
                    d++, g[o + x] = d * d;
            seen = false;
            d = 0;
            // Testing before decrementing lets the unsigned index reach 0 without wrapping. The
            // increment of d sits inside the condition so that it also happens at samples whose
            // value is not improved.
            for (unsigned int x = r[0]; x-- > 0;)
                if (mask[o + x])
                    d = 0, seen = true;
                else if (seen && (++d, d * d < g[o + x]))
                    g[o + x] = d * d;
        }
        // The y and then the z pass. Each sample becomes the minimum over its line of an earlier
        // value plus the squared step to it, so after axis a it covers all seeds that differ in
        // axes 0 to a.
        for (unsigned int a = 1; a < 3; a++)
        {
            // t is the distance in storage between neighbours along the axis.
            const std::size_t t = a == 1 ? r[0] : std::size_t(r[0]) * r[1];
            const std::size_t L = r[a], lines = a == 1 ? std::size_t(r[0]) * r[2] : std::size_t(r[0]) * r[1];
            // The line's input has to be kept apart from the output. If updated values were read
            // back, a seed two steps away could arrive through its neighbour as 1 + 1 = 2 instead
            // of 4.
            std::vector<std::uint32_t> copy(L), forward(L);
            for (std::size_t i = 0; i < lines; i++)
            {
                const std::size_t start = (i % t) + L * (i / t) * t;
                // Left end of the window: the source that won at the previous sample. Two
                // parabolas of equal width cross once, so a source that has lost to one on its
                // right cannot win again further on.
                std::size_t e = 0;
                for (std::size_t j = 0; j < L; j++)
                {
                    std::uint32_t f = g[start + j * t];
                    copy[j] = f;
                    std::size_t best = j;
                    // A value of 0 cannot be improved, and no source to its left can beat it at
                    // later samples, so the window restarts here.
                    if (f != 0)
                        for (std::size_t k = e; k <= j; k++)
                        {
                            const std::uint32_t h = copy[k] + std::uint32_t((j - k) * (j - k));
                            // On a tie the later source wins, which keeps the window short. With
                            // input 0 far 4, the last sample gets 0 + 4 from the first and 4 + 0
                            // from itself; the value stays 4 and the window moves on to index 2.
                            if (h <= f) f = h, best = k;
                        }
                    forward[j] = f;
                    e = best;
                }
                // The mirror image, with the window's right end moving down. Only sources to the
                // right of j are tried, since forward[j] already holds the best of those up to j.
                std::size_t b = L - 1;
                for (std::size_t j = L; j-- > 0;)
                {
                    std::uint32_t v = forward[j];
                    std::size_t best = j;
                    if (v != 0)
                        for (std::size_t k = b; k > j; k--)
                        {
                            const std::uint32_t h = copy[k] + std::uint32_t((k - j) * (k - j));
                            if (h <= v) v = h, best = k;
                        }
                    g[start + j * t] = v;
                    b = best;
                }
            }
        }
        return g;
    }

    // Storage order alone, without the shape: tests that care about the resolution compare res
    // separately.
    std::vector<std::uint32_t> Samples(const RegularGrid<unsigned int, 3>& grid)
    {
        return std::vector<std::uint32_t>(grid.samples(), grid.samples() + grid.sampleCount());
    }

} // namespace

TEST(SquaredEDT, MatchesBruteForceOnSmallGridsOfManyShapes)
{
    const Res shapes[] = {{1, 1, 1},  {7, 1, 1},  {1, 7, 1},  {1, 1, 7},   {3, 3, 3},  {4, 5, 6},
                          {13, 1, 9}, {1, 11, 6}, {33, 2, 5}, {5, 33, 3},  {2, 3, 40}, {17, 16, 15},
                          {64, 3, 2}, {31, 1, 1}, {1, 1, 65}, {40, 40, 1}, {9, 10, 11}};
    // Includes 0 and 1, so each of the 17 shapes is also tried with no seed and with seeds only,
    // 119 masks in all.
    const double densities[] = {0.0, 0.003, 0.02, 0.1, 0.5, 0.97, 1.0};
    unsigned int seed = 1;
    for (const Res& res : shapes)
        for (double density : densities)
        {
            const auto mask = RandomMask(res, density, seed++);
            const auto out = SquaredEDT(mask);
            // Ends the test on a wrong resolution, as comparing samples laid out differently would
            // only add noise.
            ASSERT_EQ(out.res, res);
            EXPECT_EQ(Samples(out), BruteForce(mask))
                << res[0] << "x" << res[1] << "x" << res[2] << " density " << density;
        }
}

// Solid regions of seeds with holes in them, the masks of a transform of a shape's inside: lines
// hold long runs of seeds, broken by a few voxels that are not. Any nonzero flag is a seed.
TEST(SquaredEDT, RunsOfSeedsAroundHolesMatchBruteForce)
{
    // The last two have the top bit set and would be negative if read as signed bytes, so a test
    // for "greater than zero" on such bytes would miss them.
    const unsigned char Flags[] = {1, 0x7F, 0x80, 0xFF};
    struct Case
    {
        Res res;
        const char* name;
        bool (*seed)(int x, int y, int z);
    };
    // Each predicate returns true for a seed, so the holes are where it is false. The ball's
    // centre (9, 8, 7) gives 0 and is a hole; on the lattice the holes are single voxels along x
    // and y but runs of three along z.
    const Case cases[] = {
        {{19, 17, 15},
         "outside a ball",
         [](int x, int y, int z) { return (x - 9) * (x - 9) + (y - 8) * (y - 8) + (z - 7) * (z - 7) > 30; }},
        {{16, 16, 16},
         "two boxes",
         [](int x, int y, int z) { return !((x > 2 && x < 7 && y > 3 && z < 12) || (x > 9 && y < 5 && z > 8)); }},
        {{23, 9, 21},
         "holes on a lattice",
         [](int x, int y, int z) { return (x % 5 != 2) || (y % 3 != 1) || (z % 4 == 0); }},
        {{1, 30, 29}, "a slab of seeds", [](int, int y, int z) { return y + z < 20 && y != 7; }},
    };
    for (const Case& c : cases)
    {
        RegularGrid<unsigned char, 3> mask;
        mask.resize(c.res);
        // Along any axis neighbouring voxels pick different flags, as the index moves by 1, 3 or 5
        // modulo 4, so a run of seeds is not a run of equal bytes.
        for (unsigned int z = 0; z < c.res[2]; z++)
            for (unsigned int y = 0; y < c.res[1]; y++)
                for (unsigned int x = 0; x < c.res[0]; x++)
                    mask(x, y, z) = c.seed(int(x), int(y), int(z)) ? Flags[(x + 3 * y + 5 * z) % 4] : 0;
        EXPECT_EQ(Samples(SquaredEDT(mask)), BruteForce(mask)) << c.name;
    }
}

TEST(SquaredEDT, SingleSeedAnywhereGivesItsSquaredDistance)
{
    const Res res = {6, 5, 7};
    // Two opposite corners, an interior voxel and a corner that mixes low and high ends, so
    // distances are measured in both directions along every axis. From (2, 3, 1) to (5, 0, 6) the
    // result is 9 + 9 + 25 = 43.
    for (const auto& s : std::vector<Res>{{0, 0, 0}, {5, 4, 6}, {2, 3, 1}, {5, 0, 6}})
    {
        RegularGrid<unsigned char, 3> mask = RandomMask(res, 0.0, 0);
        mask(s[0], s[1], s[2]) = 1;
        const auto out = SquaredEDT(mask);
        for (unsigned int z = 0; z < res[2]; z++)
            for (unsigned int y = 0; y < res[1]; y++)
                for (unsigned int x = 0; x < res[0]; x++)
                {
                    const int dx = int(x) - int(s[0]), dy = int(y) - int(s[1]), dz = int(z) - int(s[2]);
                    ASSERT_EQ(out(x, y, z), unsigned(dx * dx + dy * dy + dz * dz));
                }
    }
    RegularGrid<unsigned char, 3> corner = RandomMask({3, 3, 3}, 0.0, 0);
    corner(0, 0, 0) = 1;
    const auto out = SquaredEDT(corner);
    // 4 from each of the three axes, so a pass that dropped its share would show here.
    EXPECT_EQ(out(2, 2, 2), 12u);
    EXPECT_EQ(out(1, 0, 0), 1u);
    EXPECT_EQ(out(1, 1, 1), 3u);
}

TEST(SquaredEDT, NoSeedGivesFarValueAndAllSeedsGiveZero)
{
    const auto none = SquaredEDT(RandomMask({4, 5, 6}, 0.0, 0));
    // 77 is 16 + 25 + 36, the sum of the squared sides. The farthest two voxels are only 9 + 16 +
    // 25 = 50 apart, so the value cannot be mistaken for a distance.
    EXPECT_EQ(Samples(none), std::vector<std::uint32_t>(120, 77u));
    const auto all = SquaredEDT(RandomMask({4, 5, 6}, 1.0, 0));
    EXPECT_EQ(Samples(all), std::vector<std::uint32_t>(120, 0u));
}

// Whichever side is zero, the result keeps the resolution asked for and holds no array.
TEST(SquaredEDT, ZeroSideGivesEmptyGridOfThatResolution)
{
    for (const Res& res : {Res{0, 3, 4}, Res{3, 0, 4}, Res{3, 4, 0}, Res{0, 0, 0}})
    {
        const auto out = SquaredEDT(RandomMask(res, 0.5, 3));
        EXPECT_EQ(out.res, res);
        EXPECT_EQ(out.samples(), nullptr);
    }
}

TEST(SquaredEDT, AgreesWithWindowedScanOnLargerGrids)
{
    // The third case shows why the brute force is not used: 67650 voxels with some 20000 seeds
    // would be over a billion pairs. The second has about 26 seeds in 262144 voxels, so most lines
    // along x hold none.
    const struct
    {
        Res res;
        double density;
    } cases[] = {{{70, 45, 38}, 0.001}, {{64, 64, 64}, 0.0001}, {{50, 41, 33}, 0.3}, {{129, 3, 77}, 0.002}};
    unsigned int seed = 100;
    for (const auto& c : cases)
    {
        const auto mask = RandomMask(c.res, c.density, seed++);
        EXPECT_EQ(Samples(SquaredEDT(mask)), WindowedScan(mask));
    }
}

TEST(SquaredEDT, ResultDoesNotDependOnWorkerCount)
{
    const auto mask = RandomMask({67, 53, 41}, 0.0005, 7);
    const auto one = WithThreads(1, [&] { return SquaredEDT(mask); });
    const auto many = WithThreads(4 * omp_get_num_procs(), [&] { return SquaredEDT(mask); });
    EXPECT_EQ(Samples(one), Samples(many));
    // Equal results could still be equally wrong, so one of them is also held against the scan.
    EXPECT_EQ(Samples(one), WindowedScan(mask));
}

// Long lines along y and z with few seeds give parabolas whose crossings lie thousands of samples
// away, where the first position at which one parabola undercuts another is found from large
// quotients; any flag byte other than 0 is a seed.
TEST(SquaredEDT, LongLinesWithFarApartSeedsMatchBruteForce)
{
    // At 0.0005 seeds on a line are about 2000 samples apart on average, at 0.0003 over 3000.
    const struct
    {
        Res res;
        double density;
    } cases[] = {
        {{2, MaxEDTSide, 1}, 0.0005}, {{3, 1, MaxEDTSide}, 0.0003}, {{1, 20000, 2}, 0.002}, {{2, 2, 9000}, 0.01}};
    unsigned int seed = 300;
    for (const auto& c : cases)
    {
        RegularGrid<unsigned char, 3> mask = RandomMask(c.res, c.density, seed++);
        std::mt19937 random(seed);
        // The remainder is 0 to 254, so the new flag lies in 1 to 255: the bytes change but the
        // set of seeds does not.
        for (std::size_t i = 0; i < mask.sampleCount(); i++)
            if (mask[i]) mask[i] = static_cast<unsigned char>(1 + random() % 255);
        EXPECT_EQ(Samples(SquaredEDT(mask)), BruteForce(mask)) << c.res[0] << "x" << c.res[1] << "x" << c.res[2];
    }
}

TEST(SquaredEDT, WritesIntoAStorageArrayOfTheSameSampleCount)
{
    const auto mask = RandomMask({23, 17, 11}, 0.01, 9);
    const std::vector<std::uint32_t> expected = BruteForce(mask);
    // Fills the array with a nonzero pattern, so that a sample left unwritten, or old contents
    // taken as input, would show up in the comparison.
    const auto filled = [](const Res& res)
    {
        RegularGrid<unsigned int, 3> grid;
        grid.resize(res);
        std::fill(grid.samples(), grid.samples() + grid.sampleCount(), 0xDEADBEEFu);
        return grid;
    };
    // The same three sides in another order: 4301 samples, as in the mask, but a different shape.
    RegularGrid<unsigned int, 3> storage = filled({11, 23, 17});
    const unsigned int* array = storage.samples();
    const auto reused = SquaredEDT(mask, Quor::Report::Silent(), std::move(storage));
    EXPECT_EQ(reused.res, mask.res);
    EXPECT_EQ(reused.samples(), array);
    EXPECT_EQ(Samples(reused), expected);
    // Another count, or nothing at all: a new array.
    for (const Res& res : {Res{5, 5, 5}, Res{0, 0, 0}})
    {
        const auto fresh = SquaredEDT(mask, Quor::Report::Silent(), filled(res));
        EXPECT_EQ(fresh.res, mask.res);
        EXPECT_EQ(Samples(fresh), expected);
    }
}

TEST(SquaredEDT, LongestAcceptedSideIsExactAlongEveryAxis)
{
    // Squares still fit: side * side is 2^30, and even three such sides add up to 3 * 2^30, below
    // 2^32 though beyond a signed 32-bit integer.
    const std::uint32_t side = MaxEDTSide, last = side - 1;
    for (unsigned int axis = 0; axis < 3; axis++)
    {
        Res res = {1, 1, 1};
        res[axis] = side;
        RegularGrid<unsigned char, 3> mask = RandomMask(res, 0.0, 0);
        const auto none = SquaredEDT(mask);
        EXPECT_EQ(none[0], side * side + 2);
        EXPECT_EQ(none[last], side * side + 2);
        // With the other two sides equal to 1, the flat index is the position along the axis under
        // test, so the same indices serve all three.
        mask[0] = 1;
        const auto out = SquaredEDT(mask);
        EXPECT_EQ(out[0], 0u);
        EXPECT_EQ(out[last], last * last) << "axis " << axis;
        EXPECT_EQ(out[12345], 12345u * 12345u);
    }
}

TEST(SquaredEDT, SideAboveTheLimitIsRefused)
{
    for (unsigned int axis = 0; axis < 3; axis++)
    {
        Res res = {2, 2, 2};
        res[axis] = MaxEDTSide + 1;
        // The other sides stay at 2, which keeps the mask to 131076 samples.
        const auto mask = RandomMask(res, 0.0, 0);
        try
        {
            (void)SquaredEDT(mask);
            // Without this a call that returned normally would pass the test.
            ADD_FAILURE() << "no error for side " << res[axis];
        }
        catch (const Quor::Exception& e)
        {
            // The source line number is left open. A dot does not match a newline here, so the
            // file, the function and the reason must stand on consecutive lines.
            EXPECT_TRUE(std::regex_search(
                e.what(), std::regex("^\\[ERROR\\] SquaredEDT.cpp \\(Line [0-9]+\\)\n.*Quor::SquaredEDT\n.*Grid side "
                                     "exceeds 32768: ")))
                << e.what();
        }
    }
}

TEST(SquaredEDT, ReportsItsTwoPassesAsDetailStagesAndPrintsNothing)
{
    const auto mask = RandomMask({8, 8, 8}, 0.1, 5);
    QuorTest::RecordingReport report;
    // Both streams are captured before the call and read right after it, so output of the
    // transform would be caught while the test's own messages are not.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    (void)SquaredEDT(mask, report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(report.labels(), (std::vector<std::string>{"Initial propagation: ", "Remaining propagation: "}));
    for (const auto& stage : report.stages) EXPECT_EQ(stage.level, Quor::StageLevel::Detail);
    EXPECT_EQ(report.meters, (std::vector<std::string>{"Initial propagation", "Remaining propagation"}));
}

// An exception must not leave an OpenMP parallel region, or the program ends. One thrown in a
// worker therefore has to be held there and raised again for the caller, which is checked for each
// pass with one thread and with four.
TEST(SquaredEDT, AMeterThatThrowsEndsTheCallWithItsException)
{
    // A meter for each pass; the one named throws when advanced, from whichever worker.
    struct Throwing : Quor::Report
    {
        std::string failing;
        std::unique_ptr<Quor::ProgressMeter> progress(std::string label, std::uint64_t) override
        {
            struct Meter : Quor::ProgressMeter
            {
                bool fails = false;
                void advance(std::uint64_t) override
                {
                    if (fails) throw std::runtime_error("meter gave up");
                }
            };
            auto meter = std::make_unique<Meter>();
            // Only the meter whose label matches throws; if the labels changed, none would, and
            // the expectation below would fail rather than pass unnoticed.
            meter->fails = label == failing;
            return meter;
        }
    };
    // The z pass advances its meter every 64 blocks of 16 lines: 64 x 64 x 2 has 256 blocks.
    const auto mask = RandomMask({64, 64, 2}, 0.01, 3);
    for (const char* pass : {"Initial propagation", "Remaining propagation"})
        for (int threads : {1, 4})
        {
            Throwing report;
            report.failing = pass;
            EXPECT_THROW(WithThreads(threads, [&] { return SquaredEDT(mask, report); }), std::runtime_error)
                << pass << ", " << threads << " threads";
        }
}
