#include <gtest/gtest.h>

#include <new>

#include "lib/grid/RegularGrid.h"

using namespace Quor;

TEST(RegularGrid, StorageOrderIsXFastest)
{
    RegularGrid<int, 3> grid;
    grid.resize(2u, 3u, 4u);
    EXPECT_EQ(grid.sampleCount(), 24u);
    EXPECT_EQ(grid.index(1, 2, 3), (3u * 3 + 2) * 2 + 1);
    grid.resize(0u, 5u, 5u);
    EXPECT_EQ(grid.sampleCount(), 0u);
    EXPECT_EQ(grid.samples(), nullptr);
}

TEST(RegularGrid, ImpossibleSizeThrowsBadAlloc)
{
    RegularGrid<double, 3> grid;
    EXPECT_THROW(grid.resize(4000000000u, 4000000000u, 4000000000u), std::bad_alloc);
}
