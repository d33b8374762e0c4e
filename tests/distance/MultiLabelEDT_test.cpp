// MultiLabelEDT against brute force on small label volumes: every voxel against every voxel of
// another label (and of the border layer), in double; the named voxel lies at the returned
// distance; thread counts; refused arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <regex>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/distance/MultiLabelEDT.h"

using namespace Quor;

namespace
{
    using Res = std::array<unsigned int, 3>;
    using Spacing = std::array<double, 3>;

    // A label from 0 to labels - 1 is drawn at each multiple of `run` in the flat index. With run
    // 4 and rows of 11, the third run covers the last three voxels of row 0 and the first of row
    // 1, and neighbouring runs may draw the same label, so stretches along x can be shorter or
    // longer than `run`, which must not be 0.
    RegularGrid<unsigned int, 3> RandomLabels(const Res& res, unsigned int labels, unsigned int run, unsigned int seed)
    {
        // Runs of `run` equal labels along x, so that runs of several lengths meet.
        RegularGrid<unsigned int, 3> grid;
        grid.resize(res);
        std::mt19937 random(seed);
        std::uniform_int_distribution<unsigned int> pick(0, labels - 1);
        unsigned int label = 0;
        for (std::size_t i = 0; i < grid.sampleCount(); i++)
        {
            if (i % run == 0) label = pick(random);
            grid[i] = label;
        }
        return grid;
    }

    // Signed 64-bit indices let a point of the border layer, at -1, be subtracted like the rest.
    // From (0, 0, 0) to (1, 2, 0) with sides 0.5, 0.7 and 2.5 the result is 0.25 + 1.96 = 2.21.
    double Squared(const std::array<std::int64_t, 3>& a, const std::array<std::int64_t, 3>& b, const Spacing& w)
    {
        const double ax = static_cast<double>(a[0] - b[0]) * w[0];
        const double ay = static_cast<double>(a[1] - b[1]) * w[1];
        const double az = static_cast<double>(a[2] - b[2]) * w[2];
        return ax * ax + ay * ay + az * az;
    }

    // Runs the transform with and without coordinates, compares each voxel with a search over all
    // candidate points, and then checks the voxel it names. The work grows with the square of the
    // voxel count, so grids must stay small or thin. The first mismatch ends the check and reports
    // where it was.
    testing::AssertionResult MatchesBruteForce(const RegularGrid<unsigned int, 3>& labels, const Spacing& w,
                                               bool border)
    {
        const Res r = labels.res;
        const std::size_t count = labels.sampleCount();
        std::vector<std::int32_t> nx(count), ny(count), nz(count);
        MultiLabelOptions options;
        options.spacing = w;
        options.border = {border, border, border};
        const auto out = MultiLabelEDT(labels, options, {nx.data(), ny.data(), nz.data()});
        // Without coordinates the side-1 passes carry squares instead of seeds.
        const auto alone = MultiLabelEDT(labels, options);
        // The samples are float bit patterns held in unsigned integers, so this asks for equal
        // bits, not just equal values.
        if (!std::equal(out.samples(), out.samples() + count, alone.samples()))
            return testing::AssertionFailure() << "the distances differ without the coordinates";
        // Candidates: every voxel (with its label) and, with the border, the layer around.
        std::vector<std::array<std::int64_t, 3>> points;
        // Kept in step with points: the label of each, and 0 for the border layer, which therefore
        // counts as another label for all voxels but those labelled 0.
        std::vector<std::int64_t> owner;
        // Subtracting lo moves the upper end as well: a side of 3 runs from -1 to 3 with the
        // border and from 0 to 2 without.
        const std::int64_t lo = border ? -1 : 0;
        for (std::int64_t z = lo; z < r[2] - lo; z++)
            for (std::int64_t y = lo; y < r[1] - lo; y++)
                for (std::int64_t x = lo; x < r[0] - lo; x++)
                {
                    const bool inside = x >= 0 && y >= 0 && z >= 0 && x < r[0] && y < r[1] && z < r[2];
                    points.push_back({x, y, z});
                    owner.push_back(inside ? std::int64_t(labels(x, y, z)) : 0);
                }
        std::size_t v = 0;
        for (std::int64_t z = 0; z < r[2]; z++)
            for (std::int64_t y = 0; y < r[1]; y++)
                for (std::int64_t x = 0; x < r[0]; x++, v++)
                {
                    const std::int64_t label = labels[v];
                    // Label 0 has distance 0 by definition. For the others infinity remains when
                    // no candidate has another label, as in a grid of one label without the
                    // border.
                    double least = label == 0 ? 0 : std::numeric_limits<double>::infinity();
                    if (label != 0)
                        for (std::size_t p = 0; p < points.size(); p++)
                            if (owner[p] != label) least = std::min(least, Squared(points[p], {x, y, z}, w));
                    const float actual = std::bit_cast<float>(out[v]);
                    const float expected = static_cast<float>(std::sqrt(least));
                    // Bit patterns of non-negative floats are ordered as the floats are, so their
                    // difference counts representable steps: 1.0 and the next float above it
                    // differ by 1.
                    const std::int64_t ulps =
                        std::int64_t(out[v]) - std::int64_t(std::bit_cast<std::uint32_t>(expected));
                    // One step is allowed for rounding along the way, but with all sides 1 the
                    // squares are whole numbers and the result must be exact.
                    if (ulps > 1 || ulps < -1 || (w == Spacing{1, 1, 1} && ulps != 0))
                        return testing::AssertionFailure() << "voxel (" << x << ", " << y << ", " << z << ") label "
                                                           << label << ": " << actual << ", brute force " << expected;
                    if (std::isinf(least))
                    {
                        // All three at -1 mean that nothing was found. With the border a single -1
                        // is an ordinary position in the layer, so this case is settled before the
                        // name is read as a place.
                        if (nx[v] != -1 || ny[v] != -1 || nz[v] != -1)
                            return testing::AssertionFailure() << "voxel " << v << " names a voxel, none exists";
                        continue;
                    }
                    const std::array<std::int64_t, 3> named = {nx[v], ny[v], nz[v]};
                    const bool inside = named[0] >= 0 && named[1] >= 0 && named[2] >= 0 && named[0] < r[0] &&
                                        named[1] < r[1] && named[2] < r[2];
                    // A position outside the grid counts as label 0 and must not be looked up in
                    // the labels.
                    const std::int64_t namedLabel = inside ? labels(named[0], named[1], named[2]) : 0;
                    const bool valid = inside || (border && named[0] >= -1 && named[1] >= -1 && named[2] >= -1 &&
                                                  named[0] <= r[0] && named[1] <= r[1] && named[2] <= r[2]);
                    // Voxels of label 0 name themselves. Others may name any of several equally
                    // near voxels, so the label and the distance are checked rather than one
                    // expected position.
                    const bool other = label == 0 ? named == std::array<std::int64_t, 3>{x, y, z} : namedLabel != label;
                    // The distance to the named voxel must round to the very bits returned; the
                    // one step allowed against brute force does not apply here.
                    const float own = static_cast<float>(std::sqrt(Squared(named, {x, y, z}, w)));
                    if (!valid || !other || std::bit_cast<std::uint32_t>(own) != out[v])
                        return testing::AssertionFailure()
                               << "voxel (" << x << ", " << y << ", " << z << ") label " << label << " names ("
                               << named[0] << ", " << named[1] << ", " << named[2] << ") at " << own << ", returned "
                               << actual;
                }
        return testing::AssertionSuccess();
    }
    // Two workers for the many small grids of the table tests: waking every processor's worker
    // for each tiny call costs more than the grids (the thread counts have a test of their own).
    struct FewThreads
    {
        // Initialised before the constructor body runs, so it holds the caller's count, which the
        // destructor puts back even when a test returns early.
        int before = omp_get_max_threads();
        FewThreads() { omp_set_num_threads(2); }
        ~FewThreads() { omp_set_num_threads(before); }
    };
} // namespace

TEST(MultiLabelEDT, MatchesBruteForceForEveryLabelWithAndWithoutBorder)
{
    const FewThreads few;
    const Res shapes[] = {{1, 1, 1}, {9, 1, 1}, {1, 1, 10}, {1, 8, 1}, {7, 6, 1}, {11, 9, 8}, {5, 13, 12}};
    const Spacing spacings[] = {{1, 1, 1}, {1, 1, 3}, {0.5, 0.7, 2.5}};
    // (labels, run length): one label, a few in long runs, many in short ones, L M L along x.
    const std::array<unsigned int, 2> kinds[] = {{1, 1}, {3, 4}, {40, 1}, {2, 2}};
    unsigned int seed = 1;
    for (const Res& res : shapes)
        for (const Spacing& w : spacings)
            for (const auto& kind : kinds)
                for (bool border : {false, true})
                {
                    auto labels = RandomLabels(res, kind[0], kind[1], seed++);
                    // Drawing from a single label gives all zeros, where each distance is 0. With
                    // 6 the border is the only source of finite distances, and without it they are
                    // all infinite.
                    if (kind[0] == 1)
                        for (std::size_t i = 0; i < labels.sampleCount(); i++) labels[i] = 6; // no label 0
                    EXPECT_TRUE(MatchesBruteForce(labels, w, border))
                        << res[0] << "x" << res[1] << "x" << res[2] << " spacing " << w[0] << " " << w[1] << " " << w[2]
                        << " labels " << kind[0] << " border " << border;
                }
}

TEST(MultiLabelEDT, OneAndManyThreadsGiveTheSameBytes)
{
    const auto labels = RandomLabels({41, 37, 33}, 30, 3, 9);
    const int before = omp_get_max_threads();
    for (const Spacing& w : {Spacing{0.5, 0.7, 2.5}, Spacing{1, 1, 1}})
        for (bool coordinates : {true, false})
        {
            // Distances come first, then the three axes of coordinates when asked for, so one
            // comparison covers all that a run wrote.
            std::vector<std::int32_t> bytes[2];
            const int counts[2] = {1, 15};
            for (int t = 0; t < 2; t++)
            {
                omp_set_num_threads(counts[t]);
                std::vector<std::int32_t> n[3];
                for (auto& axis : n) axis.resize(labels.sampleCount());
                MultiLabelOptions options;
                options.spacing = w;
                // The border is on along x and z but not y, so a mix-up of the axes' flags is not
                // hidden by equal settings.
                options.border = {true, false, true};
                const std::array<std::int32_t*, 3> nearest = {n[0].data(), n[1].data(), n[2].data()};
                const auto out = MultiLabelEDT(labels, options, coordinates ? nearest : std::array<std::int32_t*, 3>{});
                bytes[t].assign(out.samples(), out.samples() + out.sampleCount());
                if (coordinates)
                    for (auto& axis : n) bytes[t].insert(bytes[t].end(), axis.begin(), axis.end());
            }
            EXPECT_EQ(bytes[0], bytes[1]) << w[0] << " coordinates " << coordinates;
        }
    omp_set_num_threads(before);
}

TEST(MultiLabelEDT, LongLinesMatchBruteForce)
{
    // Squares of 2^24 and more: the roots taken in double.
    const FewThreads few;
    for (const Res& res : {Res{4100, 1, 1}, Res{1, 1, 4100}})
        for (bool border : {false, true})
        {
            auto labels = RandomLabels(res, 3, 700, 11);
            // Without the border voxel 0 is at least 1500 steps from another label, a square of
            // 2250000 or more. With it, a voxel not labelled 0 lies one step from the layer beside
            // the line, so the long distances come from the case without.
            for (std::size_t i = 0; i < 1500; i++) labels[i] = 2; // a long run from the start
            EXPECT_TRUE(MatchesBruteForce(labels, {1, 1, 1}, border)) << res[0] << " border " << border;
        }
}

TEST(MultiLabelEDT, SideOneNamesWhatSideTwoNames)
{
    // Doubling every side scales every value the passes compare by 4 and every crossing by
    // nothing (powers of 2 are exact), so the passes for side 2 decide as those for side 1 would
    // in the same arithmetic: the same voxels named of equally near ones, at twice the distance.
    // Side 1 has integer passes of its own, which must decide the same ties.
    const FewThreads few;
    const Res shapes[] = {{23, 19, 17}, {1, 30, 29}, {40, 1, 1}};
    const std::array<unsigned int, 2> kinds[] = {{2, 1}, {5, 3}, {60, 1}};
    unsigned int seed = 100;
    for (const Res& res : shapes)
        for (const auto& kind : kinds)
            for (bool border : {false, true})
            {
                const auto labels = RandomLabels(res, kind[0], kind[1], seed++);
                std::vector<std::int32_t> n[2][3];
                std::vector<std::uint32_t> d[2];
                for (int s = 0; s < 2; s++)
                {
                    for (auto& axis : n[s]) axis.resize(labels.sampleCount());
                    MultiLabelOptions options;
                    options.spacing = {s + 1.0, s + 1.0, s + 1.0};
                    options.border = {border, border, border};
                    const auto out = MultiLabelEDT(labels, options, {n[s][0].data(), n[s][1].data(), n[s][2].data()});
                    d[s].assign(out.samples(), out.samples() + out.sampleCount());
                }
                // seed was advanced when the labels were drawn, so seed - 1 is the one that
                // repeats a failure.
                for (int a = 0; a < 3; a++) EXPECT_EQ(n[0][a], n[1][a]) << "axis " << a << " seed " << seed - 1;
                for (std::size_t i = 0; i < d[0].size(); i++)
                    EXPECT_EQ(2 * std::bit_cast<float>(d[0][i]), std::bit_cast<float>(d[1][i])) << i;
            }
}

TEST(MultiLabelEDT, LabelsOfEveryWidthGiveTheBytesOf32BitOnes)
{
    const FewThreads few;
    const auto wide = RandomLabels({19, 14, 23}, 5, 2, 31);
    const std::size_t count = wide.sampleCount();
    std::vector<std::uint8_t> bytes(count);
    std::vector<std::uint16_t> halves(count);
    std::vector<std::uint64_t> longs(count);
    for (std::size_t i = 0; i < count; i++)
    {
        // Other values for the same labels: only which voxels share one counts, and 0. The 64-bit
        // ones differ only above bit 32, where a label cut to 32 bits would lose them all.
        bytes[i] = static_cast<std::uint8_t>(wide[i] == 0 ? 0 : 250 - wide[i]);
        // The labels run from 0 to 4, so the nonzero ones become 60001 to 60004, which fit in 16
        // bits, while the byte values go from 249 down to 246, in reversed order.
        halves[i] = static_cast<std::uint16_t>(wide[i] == 0 ? 0 : 60000 + wide[i]);
        longs[i] = std::uint64_t(wide[i]) << 35;
    }
    for (const Spacing& w : {Spacing{1, 1, 1}, Spacing{0.5, 1, 2}})
        for (bool coordinates : {false, true})
        {
            MultiLabelOptions options;
            options.spacing = w;
            options.border = {false, true, true};
            std::vector<std::int32_t> n[4][3];
            // Taking the pointer as auto keeps its element type, so each call passes labels of the
            // width under test. k picks the coordinate arrays, which stay apart for the comparison
            // at the end.
            const auto run = [&](int k, const auto* labels)
            {
                for (auto& axis : n[k]) axis.assign(coordinates ? count : 0, 0);
                const std::array<std::int32_t*, 3> nearest = {n[k][0].data(), n[k][1].data(), n[k][2].data()};
                const auto out = MultiLabelEDT(labels, wide.res, options, coordinates ? nearest : decltype(nearest){});
                return std::vector<std::uint32_t>(out.samples(), out.samples() + count);
            };
            const auto expected = run(0, wide.samples());
            EXPECT_EQ(run(1, bytes.data()), expected) << w[0] << " coordinates " << coordinates;
            EXPECT_EQ(run(2, halves.data()), expected) << w[0] << " coordinates " << coordinates;
            EXPECT_EQ(run(3, longs.data()), expected) << w[0] << " coordinates " << coordinates;
            for (int a = 0; a < 3; a++)
                EXPECT_TRUE(n[1][a] == n[0][a] && n[2][a] == n[0][a] && n[3][a] == n[0][a]) << "axis " << a;
        }
}

TEST(MultiLabelEDT, RefusesBadSpacingsAndLongSides)
{
    const auto labels = RandomLabels({3, 3, 3}, 3, 1, 2);
    // Zero, negative, not a number, and a side whose square, 1e600, overflows a double.
    for (const Spacing& w : {Spacing{1, 0, 1}, Spacing{1, -1, 1}, Spacing{1, 1, std::nan("")}, Spacing{1e300, 1, 1}})
    {
        MultiLabelOptions options;
        options.spacing = w;
        EXPECT_THROW((void)MultiLabelEDT(labels, options), Quor::Exception);
    }
    // Only the sides are set, one of them a single step past 32768, so the test needs no memory
    // for a real grid.
    RegularGrid<unsigned int, 3> tooLong;
    tooLong.res = {32769, 1, 1}; // refused before the (absent) samples are read
    try
    {
        (void)MultiLabelEDT(tooLong, MultiLabelOptions());
        ADD_FAILURE() << "no error";
    }
    catch (const Quor::Exception& e)
    {
        // The dot does not match a line break, so the text must stand on the line right after the
        // function's name.
        EXPECT_TRUE(std::regex_search(e.what(), std::regex("Quor::MultiLabelEDT\n.*Grid side exceeds 32768")))
            << e.what();
    }
}
