/*
 * Checks GetSignedEDT, which turns a volume of labels into signed distances to the boundary of one
 * target label, against a slow reference. MakeLabels and RandomLabels build volumes, BruteForce
 * derives the expected values straight from the definition, and CorrectlyRoundedSqrt makes its
 * roots exact to the last bit. Both sides are compared as 32-bit words, since the result keeps
 * float bits in a grid of unsigned integers. The call takes over the array it is given, so tests
 * that need the labels afterwards pass a Copy. Further tests cover thread counts, refusal,
 * reporting and exceptions from a progress meter.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/distance/SignedLabelEDT.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/support/RecordingReport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    using Labels = RegularGrid<unsigned int, 3>;

    // Calls label once for each voxel, x fastest and z slowest. RandomLabels relies on that fixed
    // order, because its callback draws from a generator and ignores the coordinates. A size with
    // a zero in it gives an empty grid and no calls.
    Labels MakeLabels(const Res& res,
                      const std::function<unsigned int(unsigned int, unsigned int, unsigned int)>& label)
    {
        Labels labels;
        labels.resize(res);
        for (unsigned int z = 0; z < res[2]; z++)
            for (unsigned int y = 0; y < res[1]; y++)
                for (unsigned int x = 0; x < res[0]; x++) labels(x, y, z) = label(x, y, z);
        return labels;
    }

    // Labels drawn from a few values; `share` of the voxels get the target.
    Labels RandomLabels(const Res& res, unsigned int target, double share, unsigned int seed)
    {
        std::mt19937 random(seed);
        // The standard does not fix how this distribution uses the generator, so volumes may
        // differ between standard libraries. The tests do not mind, as they compute the expected
        // values from the labels actually drawn.
        std::bernoulli_distribution isTarget(share);
        // Others differ from the target in one bit high or low, so that a mask that looked at
        // part of the label would be caught.
        const unsigned int others[] = {target ^ 1u, target ^ 0x800000u, 0u};
        // For the target 0xFF0000 the others are 0xFF0001, 0x7F0000 and 0.
        return MakeLabels(res, [&](unsigned int, unsigned int, unsigned int)
                          { return isTarget(random) ? target : others[random() % 3]; });
    }

    Labels Copy(const Labels& labels)
    {
        Labels copy;
        copy.resize(labels.res);
        for (std::size_t i = 0; i < labels.sampleCount(); i++) copy[i] = labels[i];
        return copy;
    }

    // The float nearest to the square root of n, found by bracketing: f is it when the squares of
    // the midpoints to its neighbours enclose n. The midpoints of floats below 2^16 carry at most
    // 25 significant bits, so their squares are exact in double, and no such square equals an
    // integer n (it would make sqrt(n) a non-integer rational).
    float CorrectlyRoundedSqrt(std::uint64_t n)
    {
        // Only a first guess: rounding to double and then to float can land on a neighbour of the
        // right float, which the loop corrects one step at a time.
        float f = static_cast<float>(std::sqrt(static_cast<double>(n)));
        const double target = static_cast<double>(n);
        const auto mid = [](float a, float b) { return (static_cast<double>(a) + static_cast<double>(b)) / 2; };
        for (;;)
        {
            // At 0 there is no step down, so f never turns negative. For n = 4, f = 2 stays: the
            // midpoint above is 2 + 2^-23, with a square over 4, and the one below is 2 - 2^-24,
            // with a square under 4.
            const float up = std::nextafter(f, INFINITY), down = f > 0 ? std::nextafter(f, 0.0f) : 0.0f;
            if (mid(f, up) * mid(f, up) < target)
                f = up;
            else if (f > 0 && mid(down, f) * mid(down, f) > target)
                f = down;
            else
                return f;
        }
    }

    // The bits of every voxel's expected value: target voxels with a 26-neighbour of another label
    // inside the grid are the boundary; every voxel gets the distance to the nearest, negated on
    // target voxels; with no boundary at all, the squared distance is n0^2 + n1^2 + n2^2.
    std::vector<std::uint32_t> BruteForce(const Labels& labels, unsigned int target)
    {
        const Res& r = labels.res;
        std::vector<std::array<std::int64_t, 3>> boundary;
        for (std::int64_t z = 0; z < r[2]; z++)
            for (std::int64_t y = 0; y < r[1]; y++)
                for (std::int64_t x = 0; x < r[0]; x++)
                {
                    if (labels(x, y, z) != target) continue;
                    bool differs = false;
                    for (int dz = -1; dz <= 1; dz++)
                        for (int dy = -1; dy <= 1; dy++)
                            for (int dx = -1; dx <= 1; dx++)
                            {
                                // Signed coordinates are needed here, since x - 1 at x = 0 has to
                                // come out as -1 for the range check below.
                                const std::int64_t nx = x + dx, ny = y + dy, nz = z + dz;
                                // The edge of the grid is no boundary: a target voxel there counts
                                // only if a neighbour inside the grid has another label.
                                if (nx < 0 || ny < 0 || nz < 0 || nx >= r[0] || ny >= r[1] || nz >= r[2]) continue;
                                // The voxel itself is among the 27 visited, but it holds the
                                // target and so cannot set the flag.
                                differs = differs || labels(nx, ny, nz) != target;
                            }
                    if (differs) boundary.push_back({x, y, z});
                }
        std::vector<std::uint32_t> out;
        for (std::int64_t z = 0; z < r[2]; z++)
            for (std::int64_t y = 0; y < r[1]; y++)
                for (std::int64_t x = 0; x < r[0]; x++)
                {
                    // Starting from this value is harmless when a boundary exists, because a
                    // distance within the grid is at most r - 1 along each axis and so always
                    // smaller. Without one it stays: a 6 x 5 x 4 volume full of the target gives
                    // 36 + 25 + 16 = 77, and each voxel gets minus the root of 77.
                    std::uint64_t best =
                        std::uint64_t(r[0]) * r[0] + std::uint64_t(r[1]) * r[1] + std::uint64_t(r[2]) * r[2];
                    for (const auto& b : boundary)
                    {
                        const std::int64_t dx = b[0] - x, dy = b[1] - y, dz = b[2] - z;
                        best = std::min<std::uint64_t>(best, dx * dx + dy * dy + dz * dz);
                    }
                    const float distance = CorrectlyRoundedSqrt(best);
                    // Negating a distance of 0 gives -0, whose bits are 0x80000000, so boundary
                    // voxels differ from a plain 0 in the comparison.
                    out.push_back(std::bit_cast<std::uint32_t>(labels(x, y, z) == target ? -distance : distance));
                }
        return out;
    }

    std::vector<std::uint32_t> Samples(const Labels& grid)
    {
        return std::vector<std::uint32_t>(grid.samples(), grid.samples() + grid.sampleCount());
    }

    constexpr unsigned int Target = 0xFF0000; // red, as slicesdf packs it

    // A report whose progress meters throw when first advanced.
    class ThrowingMeters : public Report
    {
    public:
        // Making the meter succeeds; the exception comes only from advance, once work is under
        // way.
        std::unique_ptr<ProgressMeter> progress(std::string, std::uint64_t) override
        {
            struct Meter : ProgressMeter
            {
                void advance(std::uint64_t) override { throw std::runtime_error("meter gave up"); }
            };
            return std::make_unique<Meter>();
        }
    };
} // namespace

TEST(SignedLabelEDT, MatchesBruteForceOnRandomLabelVolumes)
{
    // Sizes of 1 along one, two or all axes test passes that have no neighbour to look at in that
    // direction.
    const Res shapes[] = {{1, 1, 1}, {9, 1, 1}, {1, 9, 1}, {1, 1, 9},  {2, 2, 2},   {3, 4, 5},
                          {8, 7, 1}, {1, 6, 8}, {7, 1, 6}, {11, 9, 7}, {16, 3, 12}, {5, 13, 10}};
    unsigned int seed = 1;
    for (const Res& res : shapes)
        for (double share : {0.05, 0.5, 0.95})
        {
            // The seed moves on even when the volume is skipped below, so each combination of
            // shape and share has its own.
            const Labels labels = RandomLabels(res, Target, share, seed++);
            const std::vector<std::uint32_t> expected = BruteForce(labels, Target);
            bool hasTarget = false;
            for (std::size_t i = 0; i < labels.sampleCount(); i++) hasTarget = hasTarget || labels[i] == Target;
            // Likely for tiny shapes with a small share, such as a single voxel at 0.05.
            if (!hasTarget) continue; // refused; see the test below
            const Labels out = GetSignedEDT(Copy(labels), Target);
            ASSERT_EQ(out.res, res);
            EXPECT_EQ(Samples(out), expected) << res[0] << "x" << res[1] << "x" << res[2] << " share " << share;
        }
}

TEST(SignedLabelEDT, EdgeCasesMatchBruteForce)
{
    struct Case
    {
        const char* name;
        Res res;
        std::function<unsigned int(unsigned int, unsigned int, unsigned int)> label;
    };
    const auto is = [](bool inside) { return inside ? Target : 7u; };
    // In the diagonal case only voxel (0, 0, 0) differs, and (1, 1, 1) meets it at a corner alone,
    // so a mask that looked at faces or edges only would fail. In the long column the boundary is
    // at z = 4290, so voxel 0 has the squared distance 18404100, above 2^24 = 16777216.
    const Case cases[] = {
        {"one voxel, all target", {1, 1, 1}, [&](unsigned, unsigned, unsigned) { return Target; }},
        {"all target", {6, 5, 4}, [&](unsigned, unsigned, unsigned) { return Target; }},
        {"one target voxel among others",
         {5, 6, 7},
         [&](unsigned x, unsigned y, unsigned z) { return is(x == 2 && y == 3 && z == 4); }},
        {"one target voxel in a corner",
         {4, 4, 4},
         [&](unsigned x, unsigned y, unsigned z) { return is(x + y + z == 0); }},
        {"slab touching the border", {5, 6, 7}, [&](unsigned, unsigned, unsigned z) { return is(z < 2); }},
        {"slab across the middle", {6, 5, 9}, [&](unsigned x, unsigned, unsigned) { return is(x == 2 || x == 3); }},
        {"only a diagonal neighbour differs",
         {3, 3, 3},
         [&](unsigned x, unsigned y, unsigned z) { return is(x + y + z != 0); }},
        {"every voxel but one",
         {4, 3, 5},
         [&](unsigned x, unsigned y, unsigned z) { return is(!(x == 3 && y == 2 && z == 4)); }},
        {"checkerboard", {5, 5, 5}, [&](unsigned x, unsigned y, unsigned z) { return is((x + y + z) % 2 == 0); }},
        // Squared distances past 2^24 take the rounding in double.
        {"long row", {4200, 1, 1}, [&](unsigned x, unsigned, unsigned) { return is(x < 3 || x == 4000); }},
        {"long column", {1, 1, 4300}, [&](unsigned, unsigned, unsigned z) { return is(z >= 4290); }},
    };
    for (const Case& c : cases)
    {
        const Labels labels = MakeLabels(c.res, c.label);
        const Labels out = GetSignedEDT(Copy(labels), Target);
        ASSERT_EQ(out.res, c.res) << c.name;
        EXPECT_EQ(Samples(out), BruteForce(labels, Target)) << c.name;
    }
}

// The differences in the ball's formula are unsigned and wrap below 4, but their squares come out
// right modulo 2^32: for x = 1 the square is 9, as for -3.
TEST(SignedLabelEDT, BoundaryVoxelsHoldNegativeZeroAndOthersTheirSign)
{
    // A ball of target voxels: inside negative, outside positive, the shell -0.
    const Labels labels =
        MakeLabels({9, 9, 9}, [](unsigned x, unsigned y, unsigned z)
                   { return (x - 4) * (x - 4) + (y - 4) * (y - 4) + (z - 4) * (z - 4) <= 9 ? Target : 0u; });
    const Labels out = GetSignedEDT(Copy(labels), Target);
    std::size_t zeros = 0;
    for (std::size_t i = 0; i < out.sampleCount(); i++)
    {
        const float d = SignedDistanceAt(out, i);
        if (labels[i] == Target)
        {
            // The sign bit is tested because d < 0 would be false for the -0 of the shell.
            EXPECT_TRUE(std::signbit(d)) << i;
            zeros += d == 0;
        }
        else
            EXPECT_GE(d, 1.0f) << i;
    }
    // Without this the loop would also pass on a result that had no boundary voxels at all.
    EXPECT_GT(zeros, 0u);
}

TEST(SignedLabelEDT, ResultDoesNotDependOnWorkerCount)
{
    const Labels labels = RandomLabels({23, 19, 17}, Target, 0.7, 99);
    const std::vector<std::uint32_t> expected = BruteForce(labels, Target);
    // The last count is four times the number of processors, so threads outnumber cores and their
    // timing varies more.
    for (int threads : {1, 2, 3, 4 * omp_get_num_procs()})
    {
        const Labels out = WithThreads(threads, [&] { return GetSignedEDT(Copy(labels), Target); });
        EXPECT_EQ(Samples(out), expected) << threads << " threads";
    }
    // More workers than slices: some get none.
    const Labels thin = RandomLabels({30, 20, 2}, Target, 0.6, 5);
    const Labels out = WithThreads(8, [&] { return GetSignedEDT(Copy(thin), Target); });
    EXPECT_EQ(Samples(out), BruteForce(thin, Target));
}

TEST(SignedLabelEDT, ResultTakesTheLabelsArray)
{
    Labels labels = RandomLabels({10, 12, 14}, Target, 0.5, 3);
    // Taken before the move, which leaves labels without a claim to the array; only the address is
    // compared later.
    const unsigned int* array = labels.samples();
    const Labels out = GetSignedEDT(std::move(labels), Target);
    EXPECT_EQ(out.samples(), array);
}

TEST(SignedLabelEDT, VolumeWithoutTheTargetIsRefused)
{
    const std::regex message("^\\[ERROR\\] SignedLabelEDT.cpp \\(Line [0-9]+\\)\n {8}GetSignedEDT\n {8}Could not find "
                             "voxel with target id$");
    // The last two sizes contain no voxels, so the target is missing there too and the same error
    // is expected.
    for (const Res& res : {Res{4, 5, 6}, Res{0, 0, 0}, Res{3, 0, 2}})
    {
        try
        {
            (void)GetSignedEDT(MakeLabels(res, [](unsigned, unsigned, unsigned) { return Target + 1; }), Target);
            // Unlike FAIL, this does not leave the test, so the remaining sizes are still tried.
            ADD_FAILURE() << "no error for " << res[0] << "x" << res[1] << "x" << res[2];
        }
        catch (const Quor::Exception& e)
        {
            EXPECT_TRUE(std::regex_search(e.what(), message)) << e.what();
        }
    }
}

TEST(SignedLabelEDT, ReportsTheMaskAsMainStageAndPassesTheReportOn)
{
    QuorTest::RecordingReport report;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    (void)GetSignedEDT(RandomLabels({8, 8, 8}, Target, 0.5, 11), Target, report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(report.labels(),
              (std::vector<std::string>{"Got mask: ", "Initial propagation: ", "Remaining propagation: "}));
    // Stops the test here if the count is wrong, since the lines below index the stages directly.
    ASSERT_EQ(report.stages.size(), 3u);
    EXPECT_EQ(report.stages[0].level, StageLevel::Main);
    EXPECT_EQ(report.stages[1].level, StageLevel::Detail);
    EXPECT_EQ(report.stages[2].level, StageLevel::Detail);
    EXPECT_EQ(report.meters,
              (std::vector<std::string>{"Boundary seeds", "Initial propagation", "Remaining propagation"}));
}

TEST(SignedLabelEDT, AMeterThatThrowsEndsTheCallWithItsException)
{
    ThrowingMeters report;
    // OpenMP does not let an exception leave a parallel region, so one thrown on a worker has to
    // be caught there and thrown again outside. Running with 1 and with 4 threads checks that the
    // caller gets the same type either way.
    for (int threads : {1, 4})
        EXPECT_THROW(WithThreads(threads,
                                 [&] {
                                     // The labels are made anew for each run, because the call
                                     // consumes them.
                                     return GetSignedEDT(RandomLabels({8, 8, 8}, Target, 0.5, 1), Target, report);
                                 }),
                     std::runtime_error)
            << threads << " threads";
}
