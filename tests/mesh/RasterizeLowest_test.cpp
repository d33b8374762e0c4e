// The lowest triangle of each voxel against the sparse triangle lists: the first of each list,
// -1 for an empty voxel, in the cube and in a kept box under a transform of unequal scales, for
// any thread count.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/mesh/Rasterizer.h"
#include "tests/mesh/MeshTestSupport.h"
#include "tests/support/WorkerThreads.h"

using namespace Quor;
using namespace QuorTest;

namespace
{
    using R = Rasterizer<double, 3>;

    // Triangles of all sizes, some reaching outside the cube, some in voxel planes, a degenerate
    // one, and a crowd of small ones in random order, so that threads meet on the same voxels and
    // a voxel's lowest triangle is not the first one filed there.
    TestMesh MixedMesh(unsigned int seed)
    {
        TestMesh mesh;
        AddIdentityAnchors(mesh);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> wide(-0.2, 1.2), unit(0, 1);
        for (int i = 0; i < 1500; i++)
        {
            const int kind = i % 5;
            if (kind == 0)
                mesh.add(T(V(wide(random), wide(random), wide(random)), V(wide(random), wide(random), wide(random)),
                           V(wide(random), wide(random), wide(random))));
            else if (kind == 1)
            {
                const double plane = std::floor(unit(random) * 8) / 8;
                mesh.add(T(V(plane, unit(random), unit(random)), V(unit(random), plane, unit(random)),
                           V(plane, unit(random), unit(random))));
            }
            else
            {
                const Vec3 c = V(0.3 + 0.4 * unit(random), 0.3 + 0.4 * unit(random), 0.3 + 0.4 * unit(random));
                mesh.add(T(c, c + V(0.05 * unit(random), 0.01, 0), c + V(0, 0.05 * unit(random), 0.03 * unit(random))));
            }
        }
        mesh.add(T(V(0.1, 0.1, 0.1), V(0.2, 0.2, 0.2), V(0.3, 0.3, 0.3)));
        return mesh;
    }

    // The first triangle of each voxel's list, -1 for none, in storage order.
    std::vector<int> FirstOfLists(const VoxelTriangles& sparse)
    {
        std::vector<int> out;
        for (unsigned int z = 0; z < sparse.res[2]; z++)
            for (unsigned int y = 0; y < sparse.res[1]; y++)
                for (unsigned int x = 0; x < sparse.res[0]; x++)
                {
                    const int *begin = nullptr, *end = nullptr;
                    sparse.range(x, y, z, begin, end);
                    out.push_back(begin != end ? *begin : -1);
                }
        return out;
    }

    std::vector<int> Samples(const RegularGrid<int, 3>& grid)
    {
        return std::vector<int>(grid.samples(), grid.samples() + grid.sampleCount());
    }
} // namespace

TEST(RasterizeLowest, EachVoxelHoldsTheFirstOfItsTriangleList)
{
    const TestMesh mesh = MixedMesh(7);
    const auto complex = mesh.complex();
    // The cube, and a kept box of a transform that stretches the axes differently.
    const XForm<double, 4> stretch =
        MakeXForm(SquareMatrix<double, 3>::Identity() * 0.5, Point<double, 3>{{0.25, 0.25, 0.25}});
    XForm<double, 4> unequal = stretch;
    unequal(1, 1) = 0.35;
    unequal(2, 2) = 0.6;
    for (const int depth : {1, 3, 5})
        for (const bool box : {false, true})
        {
            const unsigned int n = 1u << depth;
            const std::array<unsigned int, 3> res = {n, std::max(1u, n / 2), std::max(1u, n - 1)};
            const std::vector<int> expected =
                FirstOfLists(box ? R::RasterizeTriangles(complex, depth, unequal, res).grid
                                 : R::RasterizeTriangles(complex, depth, IdentityScale).grid);
            std::size_t occupied = 0;
            for (const int t : expected) occupied += t >= 0 ? 1 : 0;
            EXPECT_GT(occupied, 0u);
            for (const int threads : {1, 3, 16})
            {
                SCOPED_TRACE(testing::Message()
                             << "depth " << depth << (box ? " box" : " cube") << " threads " << threads);
                const auto [lowest, back] =
                    WithThreads(threads,
                                [&]
                                {
                                    return box ? R::RasterizeLowestTriangles(complex, depth, unequal, res)
                                               : R::RasterizeLowestTriangles(complex, depth, IdentityScale);
                                });
                EXPECT_EQ(lowest.res, box ? res : (std::array<unsigned int, 3>{n, n, n}));
                EXPECT_EQ(Samples(lowest), expected);
            }
        }
}

TEST(RasterizeLowest, AMeshOutsideTheCubeLeavesEveryVoxelEmpty)
{
    TestMesh mesh;
    AddIdentityAnchors(mesh);
    const RegularGrid<int, 3> lowest = R::RasterizeLowestTriangles(mesh.complex(), 3, IdentityScale).grid;
    EXPECT_EQ(Samples(lowest), std::vector<int>(8 * 8 * 8, -1));
}

TEST(RasterizeLowest, RefusalsAreThoseOfTheOtherFilings)
{
    TestMesh mesh;
    mesh.add(T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
    const auto complex = mesh.complex();
    const std::string where = "\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n +Quor::Rasterizer<double,3>::";
    EXPECT_TRUE(ThrowsMatching([&] { R::RasterizeLowestTriangles(complex, 0, 2); },
                               where + "_RegularGridIndex::_RegularGridIndex\n +Simplex is not in unit cube"));
    EXPECT_TRUE(ThrowsMatching([&] { R::RasterizeLowestTriangles(complex, R::MaxDepth() + 1, 2); },
                               where + "Rasterize\n +Depth out of range: "));
    EXPECT_TRUE(ThrowsMatching([&] { R::RasterizeLowestTriangles(complex, 3, 0); },
                               where + "_ModelToUnitCube\n +Scale must be positive: 0"));
    const XForm<double, 4> identity = MakeXForm(SquareMatrix<double, 3>::Identity(), Point<double, 3>{});
    EXPECT_TRUE(ThrowsMatching(
        [&] {
            R::RasterizeLowestTriangles(complex, 2, identity, {4, 5, 4});
        },
        where + "Rasterize\n +Kept box out of range: 5 voxels along axis 1"));
}
