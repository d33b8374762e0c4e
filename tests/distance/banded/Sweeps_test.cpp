// The sweeps alone, on grids where only a few voxels know a triangle beforehand.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/distance/banded/Sweeps.h"
#include "tests/distance/DistanceTestSupport.h"

using namespace Quor;
using namespace DistanceTest;

TEST(SweepVolume, CarriesTheTriangleOfASingleSeedThroughTheWholeGrid)
{
    // One voxel knows its triangle; the sweeps alone must bring it to every other voxel, each
    // with its own exact distance to that triangle.
    const std::array<unsigned int, 3> res = {5, 4, 3};
    const Simplex<double, 3, 2> triangle = []
    {
        Simplex<double, 3, 2> t;
        t[0] = V(0.1, 0.2, 0.3), t[1] = V(0.5, 0.1, 0.6), t[2] = V(0.2, 0.7, 0.2);
        return t;
    }();
    const std::vector<CompactTriangle> records = {CompactTriangle::Of(TriangleKey(triangle))};
    for (std::size_t seed : {std::size_t(0), std::size_t(59), std::size_t(33)})
    {
        std::vector<NearestTriangle> grid(60, NearestTriangle::None());
        grid[seed] = {0.0, 0};
        SweepVolume(grid.data(), res, records.data());
        for (unsigned int z = 0; z < 3; z++)
            for (unsigned int y = 0; y < 4; y++)
                for (unsigned int x = 0; x < 5; x++)
                {
                    const std::size_t i = (z * 4 + y) * 5 + x;
                    if (i == seed) continue;
                    const Vec3 q = V((x + 0.5) / 5, (y + 0.5) / 4, (z + 0.5) / 3);
                    ASSERT_EQ(grid[i].triangle, 0) << i;
                    ASSERT_NEAR(grid[i].distance2, TriangleDistance2(q, triangle[0], triangle[1], triangle[2]), 1e-15)
                        << i;
                }
    }
}

TEST(SweepVolume, TwoSeedsGiveTheSameGridForAnyTeam)
{
    // Two far apart triangles, each known at one voxel in opposite corners: every voxel ends with
    // one of them at its exact distance to it, and the same bits whatever the number of members
    // sharing the slice transfers.
    const std::array<unsigned int, 3> res = {9, 6, 7};
    Simplex<double, 3, 2> a, b;
    a[0] = V(0.05, 0.1, 0.1), a[1] = V(0.2, 0.15, 0.1), a[2] = V(0.1, 0.3, 0.2);
    b[0] = V(0.9, 0.8, 0.85), b[1] = V(0.95, 0.6, 0.9), b[2] = V(0.8, 0.9, 0.7);
    const std::vector<CompactTriangle> records = {CompactTriangle::Of(TriangleKey(a)),
                                                  CompactTriangle::Of(TriangleKey(b))};
    const std::size_t count = std::size_t(res[0]) * res[1] * res[2];
    std::vector<NearestTriangle> reference;
    for (const int threads : {1, 2, 5, 4 * omp_get_num_procs()})
    {
        SCOPED_TRACE(threads);
        std::vector<NearestTriangle> grid(count, NearestTriangle::None());
        grid[0] = {0.0, 0};
        grid[count - 1] = {0.0, 1};
        WithThreads(threads,
                    [&]
                    {
                        SweepVolume(grid.data(), res, records.data());
                        return 0;
                    });
        for (unsigned int z = 0; z < res[2]; z++)
            for (unsigned int y = 0; y < res[1]; y++)
                for (unsigned int x = 0; x < res[0]; x++)
                {
                    const std::size_t i = (std::size_t(z) * res[1] + y) * res[0] + x;
                    if (i == 0 || i == count - 1) continue;
                    const Vec3 q = V((x + 0.5) / res[0], (y + 0.5) / res[1], (z + 0.5) / res[2]);
                    const double da = TriangleDistance2(q, a[0], a[1], a[2]),
                                 db = TriangleDistance2(q, b[0], b[1], b[2]);
                    ASSERT_GE(grid[i].triangle, 0) << i;
                    const double got = grid[i].distance2;
                    ASSERT_NEAR(got, grid[i].triangle == 0 ? da : db, 1e-12) << i;
                }
        if (reference.empty())
            reference = grid;
        else
            for (std::size_t i = 0; i < count; i++)
            {
                ASSERT_EQ(grid[i].triangle, reference[i].triangle) << i;
                ASSERT_EQ(std::memcmp(&grid[i], &reference[i], sizeof(NearestTriangle)), 0) << i;
            }
    }
}

TEST(SweepVolume, AFailureInTheReportEndsTheTeamAndComesOut)
{
    // The driving member's meter fails after the first slice; the other members must not be left
    // waiting for a step that never comes.
    const std::array<unsigned int, 3> res = {16, 16, 16};
    Simplex<double, 3, 2> t;
    t[0] = V(0.1, 0.2, 0.3), t[1] = V(0.5, 0.1, 0.6), t[2] = V(0.2, 0.7, 0.2);
    const std::vector<CompactTriangle> records = {CompactTriangle::Of(TriangleKey(t))};
    for (const int threads : {1, 4, 4 * omp_get_num_procs()})
    {
        SCOPED_TRACE(threads);
        std::vector<NearestTriangle> grid(std::size_t(16) * 16 * 16, NearestTriangle::None());
        grid[5] = {0.0, 0};
        FailingMeterReport report("Propagating distances");
        WithThreads(threads,
                    [&]
                    {
                        EXPECT_THROW(SweepVolume(grid.data(), res, records.data(), report), std::runtime_error);
                        return 0;
                    });
    }
}
