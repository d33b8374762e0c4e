// The mark grid and the sparse triangle lists against the piece lists that Rasterize gives:
// the same voxels, and per voxel the same triangles, for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <regex>
#include <set>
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

    // Random triangles of all sizes, some reaching outside the cube, some in voxel planes, a few
    // degenerate, and a crowd of small ones so that threads meet on the same voxels.
    TestMesh MixedMesh(unsigned int seed)
    {
        TestMesh mesh;
        // The anchors become triangles 0 and 1. Everything added later stays within their box, so
        // the fit remains the identity and the coordinates below are unit-cube coordinates.
        AddIdentityAnchors(mesh);
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> wide(-0.2, 1.2), unit(0, 1);
        for (int i = 0; i < 300; i++)
            mesh.add(T(V(wide(random), wide(random), wide(random)), V(wide(random), wide(random), wide(random)),
                       V(wide(random), wide(random), wide(random))));
        for (int i = 0; i < 20; i++)
        {
            // Rounds down to a multiple of 1/8, which a double holds exactly: 0.7 gives floor(5.6)
            // / 8 = 0.625. From depth 3 on, such a plane is a boundary between voxels, where a
            // triangle touches both sides.
            const double plane = std::floor(unit(random) * 8) / 8;
            mesh.add(T(V(plane, unit(random), unit(random)), V(plane, unit(random), unit(random)),
                       V(plane, unit(random), unit(random))));
        }
        // Three corners on one line: a triangle of zero area.
        mesh.add(T(V(0.1, 0.1, 0.1), V(0.2, 0.2, 0.2), V(0.3, 0.3, 0.3)));
        // The crowd starts within [0.4, 0.6] on each axis and its edges are short, so at depth 3,
        // with voxels 0.125 wide, all 3000 triangles share a handful of voxels.
        for (int i = 0; i < 3000; i++)
        {
            const Vec3 c = V(0.4 + 0.2 * unit(random), 0.4 + 0.2 * unit(random), 0.4 + 0.2 * unit(random));
            mesh.add(T(c, c + V(0.03 * unit(random), 0.01, 0), c + V(0, 0.03 * unit(random), 0.02 * unit(random))));
        }
        return mesh;
    }

    // Per voxel in storage order, the distinct triangles of its list.
    std::vector<std::vector<int>> TrianglesOf(const RasterGrid& grid)
    {
        // The set drops repeats, as one triangle may have several pieces in a voxel, and sorts by
        // index. The order in which threads filed the pieces therefore has no effect on the
        // comparison.
        std::vector<std::vector<int>> out(grid.sampleCount());
        for (std::size_t i = 0; i < grid.sampleCount(); i++)
        {
            std::set<int> distinct;
            for (const SimplexPiece& piece : grid[i]) distinct.insert(piece.index);
            out[i].assign(distinct.begin(), distinct.end());
        }
        return out;
    }

    // Copies each list as it stands, with no sorting and no removal of repeats. Comparing it with
    // the overload above thus also demands that the sparse lists are ascending and free of
    // duplicates. The loops run x fastest to give the voxels in storage order.
    std::vector<std::vector<int>> TrianglesOf(const VoxelTriangles& sparse)
    {
        std::vector<std::vector<int>> out;
        for (unsigned int z = 0; z < sparse.res[2]; z++)
            for (unsigned int y = 0; y < sparse.res[1]; y++)
                for (unsigned int x = 0; x < sparse.res[0]; x++)
                {
                    const int *begin = nullptr, *end = nullptr;
                    sparse.range(x, y, z, begin, end);
                    // An empty range still adds an empty list, which keeps the positions in step
                    // with the voxels.
                    out.emplace_back(begin, end);
                }
        return out;
    }
} // namespace

TEST(RasterizeSparse, MarksAndTriangleListsAgreeWithThePieceLists)
{
    const TestMesh mesh = MixedMesh(41);
    const auto complex = mesh.complex();
    // Depth 1 crowds everything into 8 voxels and depth 7 spreads it over 128 per axis. The last
    // thread count is four times the number of processors, so threads get interrupted in the
    // middle of their work.
    for (const int depth : {1, 3, 5, 7})
        for (const int threads : {1, 3, 4 * omp_get_num_procs()})
        {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " threads " << threads);
            const auto [lists, a] =
                WithThreads(threads, [&] { return R::Rasterize(complex, depth, 1, IdentityScale); });
            const auto [marks, b] =
                WithThreads(threads, [&] { return R::RasterizeMarks(complex, depth, IdentityScale); });
            const auto [sparse, c] =
                WithThreads(threads, [&] { return R::RasterizeTriangles(complex, depth, IdentityScale); });
            // The transforms are compared exactly, without a tolerance: all three calls must fit
            // the same mesh in the same way.
            EXPECT_TRUE(std::equal(std::begin(a.coords), std::end(a.coords), std::begin(b.coords)));
            EXPECT_TRUE(std::equal(std::begin(a.coords), std::end(a.coords), std::begin(c.coords)));

            // These must stop the test on failure, because the loop below indexes the marks by the
            // sample count of the lists.
            ASSERT_EQ(marks.res, lists.res);
            ASSERT_EQ(sparse.res, lists.res);
            std::size_t occupied = 0;
            for (std::size_t i = 0; i < lists.sampleCount(); i++)
            {
                // A mark is exactly 1 for an occupied voxel, however many pieces lie there.
                ASSERT_EQ(marks[i], lists[i].empty() ? 0 : 1) << "voxel " << i;
                occupied += lists[i].empty() ? 0 : 1;
            }
            EXPECT_EQ(sparse.occupiedCount(), occupied);
            EXPECT_EQ(TrianglesOf(sparse), TrianglesOf(lists));
            // Guards against a run in which all three results agree only because they are empty.
            EXPECT_GT(occupied, 0u);
        }
}

TEST(RasterizeSparse, EmptyCubeGivesNoOccupiedVoxel)
{
    // Both triangles lie outside the cube.
    TestMesh mesh;
    // Their corners lie at or below -0.4 in one case and at or above 1.4 in the other on every
    // axis, so the fit succeeds and yet nothing is filed.
    AddIdentityAnchors(mesh);
    const VoxelTriangles sparse = R::RasterizeTriangles(mesh.complex(), 4, IdentityScale).grid;
    EXPECT_EQ(sparse.occupiedCount(), 0u);
    EXPECT_TRUE(sparse.triangles.empty());
    const RegularGrid<unsigned char, 3> marks = R::RasterizeMarks(mesh.complex(), 4, IdentityScale).grid;
    // Depth 4 gives 2^4 = 16 voxels per axis, and every one of them must be unmarked.
    EXPECT_EQ(std::count(marks.samples(), marks.samples() + marks.sampleCount(), 0), 16 * 16 * 16);
}

TEST(RasterizeSparse, RefusalsAreThoseOfRasterize)
{
    TestMesh mesh;
    mesh.add(T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
    const auto complex = mesh.complex();
    // Ends at the class scope, so that each check also names the function that must report.
    const std::string where = "\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n +Quor::Rasterizer<double,3>::";
    // Depth 0 gets past the depth check in Rasterize; the refusal comes from the grid index
    // instead.
    EXPECT_TRUE(ThrowsMatching([&] { R::RasterizeMarks(complex, 0, 2); },
                               where + "_RegularGridIndex::_RegularGridIndex\n +Simplex is not in unit cube"));
    EXPECT_TRUE(ThrowsMatching([&] { R::RasterizeTriangles(complex, 0, 2); },
                               where + "_RegularGridIndex::_RegularGridIndex\n +Simplex is not in unit cube"));
    // One step beyond each end of the depth range. The number is left out of the pattern here,
    // since it depends on MaxDepth.
    EXPECT_TRUE(ThrowsMatching([&] { R::RasterizeMarks(complex, R::MaxDepth() + 1, 2); },
                               where + "Rasterize\n +Depth out of range: "));
    EXPECT_TRUE(
        ThrowsMatching([&] { R::RasterizeTriangles(complex, -1, 2); }, where + "Rasterize\n +Depth out of range: -1"));
    EXPECT_TRUE(ThrowsMatching([&] { R::RasterizeTriangles(complex, 3, 0); },
                               where + "_ModelToUnitCube\n +Scale must be positive: 0"));

    // Without locks there is no lock depth to warn about.
    testing::internal::CaptureStderr();
    R::RasterizeTriangles(complex, 2, 2);
    R::RasterizeMarks(complex, 2, 2);
    // Fetching the text also ends the capture. Any output at all from the two calls fails the
    // check.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
