/*
 * Checks the table of voxel offsets that a banded search walks, and the lower bound on squared
 * distance that orders it. LowerBound is tested first, against hand-computed values and against a
 * direct minimum, because the table tests then use it as their reference. The table must hold each
 * offset of one octant once, sorted by bound, with the radius clamped to the grid, and sizes that
 * cannot be held must end in an error report.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <set>
#include <string>
#include <tuple>

#include "lib/distance/banded/NeighborTable.h"
#include "tests/mesh/MeshTestSupport.h"
#include "tests/support/Sanitizers.h"

using namespace Quor;

TEST(NeighborOffset, LowerBoundIsTheGapToTheNeighbourVoxel)
{
    const double h = 1.0 / 8;
    const struct
    {
        // The bound is given in units of h squared. Along an axis the gap from a centre to a voxel
        // c steps away is |c| - 0.5, or 0 for c = 0, so (3, -2, 1) gives 2.5^2 + 1.5^2 + 0.5^2 =
        // 8.75.
        int dx, dy, dz;
        double timesH2;
    } cases[] = {{0, 0, 0, 0.0},  {1, 0, 0, 0.25},  {0, -1, 0, 0.25}, {1, -1, 0, 0.5},  {-1, 1, 1, 0.75},
                 {2, 0, 0, 2.25}, {0, 0, -2, 2.25}, {2, 1, 0, 2.5},   {3, -2, 1, 8.75}, {-5, 0, 0, 20.25}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(NeighborOffset::LowerBound(c.dx, c.dy, c.dz, h), c.timesH2 * h * h)
            << c.dx << " " << c.dy << " " << c.dz;
}

TEST(NeighborOffset, LowerBoundIsTheTrueMinimumOverTheNeighbourVoxel)
{
    // The nearest point of the voxel at offset (dx, dy, dz) from a voxel centre, by clamping.
    const double h = 0.25;
    for (int dz = -3; dz <= 3; dz++)
        for (int dy = -3; dy <= 3; dy++)
            for (int dx = -3; dx <= 3; dx++)
            {
                double d2 = 0;
                for (int c : {dx, dy, dz})
                {
                    const double lo = (c - 0.5) * h, hi = (c + 0.5) * h;
                    // For c = 2 the voxel spans 0.375 to 0.625 and clamping 0 gives 0.375; for c =
                    // 0 the span contains 0 and adds nothing.
                    const double nearest = std::clamp(0.0, lo, hi);
                    d2 += nearest * nearest;
                }
                EXPECT_DOUBLE_EQ(NeighborOffset::LowerBound(dx, dy, dz, h), d2);
            }
}

TEST(NeighborTable, HoldsOneOctantSortedByBoundStartingAtTheVoxelItself)
{
    const double h = 1.0 / 16;
    for (unsigned int radius : {0u, 1u, 2u, 5u})
    {
        const auto table = NeighborTable(radius, 16, h);
        ASSERT_EQ(table.size(), std::size_t(radius + 1) * (radius + 1) * (radius + 1));
        EXPECT_EQ(std::tie(table[0].dx, table[0].dy, table[0].dz), std::make_tuple(0, 0, 0));
        EXPECT_EQ(table[0].lowerBound, 0.0);
        std::set<std::tuple<int, int, int>> seen;
        for (std::size_t i = 0; i < table.size(); i++)
        {
            const auto& e = table[i];
            EXPECT_TRUE(e.dx >= 0 && e.dy >= 0 && e.dz >= 0 && e.dx <= int(radius) && e.dy <= int(radius) &&
                        e.dz <= int(radius));
            EXPECT_EQ(e.lowerBound, NeighborOffset::LowerBound(e.dx, e.dy, e.dz, h));
            if (i)
            {
                // Ties are allowed, since offsets such as (1, 0, 0) and (0, 1, 0) share a bound.
                EXPECT_LE(table[i - 1].lowerBound, e.lowerBound);
            }
            seen.insert({e.dx, e.dy, e.dz});
        }
        // No duplicates, together with the range check and the size (radius + 1)^3, means that no
        // offset of the octant is absent.
        EXPECT_EQ(seen.size(), table.size());
    }
}

TEST(NeighborTable, RadiusBeyondTheGridIsClampedToTheLargestUsefulOffset)
{
    const double h = 1.0 / 8;
    const auto side = NeighborTable(7, 8, h);
    // UINT_MAX matters because adding 1 to it wraps to 0, so the clamp has to come before any such
    // sum.
    for (unsigned int radius : {8u, 9u, 5000u, UINT_MAX})
    {
        const auto table = NeighborTable(radius, 8, h);
        ASSERT_EQ(table.size(), side.size());
        for (std::size_t i = 0; i < table.size(); i++)
            EXPECT_EQ(std::tie(table[i].dx, table[i].dy, table[i].dz, table[i].lowerBound),
                      std::tie(side[i].dx, side[i].dy, side[i].dz, side[i].lowerBound));
    }
    EXPECT_EQ(side.size(), 512u);
}

TEST(NeighborTable, TablesBeyondMemoryAreErrorReports)
{
    using QuorTest::ThrowsMatching;
    const std::string where = "\\[ERROR\\] NeighborTable\\.cpp \\(Line [0-9]+\\)\n +Quor::NeighborTable\n +";
    // 2^60 offsets: more than a vector can index.
    EXPECT_TRUE(ThrowsMatching([] { NeighborTable(UINT_MAX, 1u << 20, 1.0 / (1u << 20)); },
                               where + "Search box too large: radius 4294967295 in a grid of side 1048576"));
#if QUOR_SANITIZER_ALLOCATOR
    // The skip leaves the test here, after the check above has already run.
    GTEST_SKIP() << "a sanitizer's allocator stops the program itself on a failed allocation";
#else
    // About 2^51 offsets: a count that can be indexed, memory that no machine has.
    EXPECT_TRUE(ThrowsMatching([] { NeighborTable(1u << 17, 1u << 18, 1.0 / (1u << 18)); },
                               where + "Cannot allocate a neighbour table of [0-9]+ offsets for radius 131072"));
#endif
}
