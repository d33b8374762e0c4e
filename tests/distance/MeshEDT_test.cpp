/*
 * Compares GetMeshEDT with the functions whose results it should repeat: SaitoDistances when the
 * radius is negative, NearestTriangles when it is zero or more, and WindingNumberTree for the
 * signs. The tests use small meshes from fixed seeds or corners, give both sides the same options
 * and ask for equal floats where only a root, a scale or a rounding lies between them. Others
 * cover the grid transform, the reported stages, the worker count and the lock depth warning; some
 * of these change or capture process-wide state, so they must put it back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "lib/distance/MeshEDT.h"
#include "lib/distance/SaitoDistances.h"
#include "lib/distance/banded/NearestTriangles.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/Rasterizer.h"
#include "lib/mesh/WindingNumber.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/support/RecordingReport.h"

using namespace Quor;
using namespace DistanceTest;

// The reference grid holds whole squares in voxel units, so GetMeshEDT has only a root and a
// rounding to add: a square of 9 becomes 3 and 0 stays 0.
TEST(GetMeshEDT, NegativeRadiusTakesRootsOfTheExactPath)
{
    const TestMesh mesh = RandomTriangles(5, 21);
    const auto squares = SaitoDistances(mesh.Complex(), Options(3, -1, 2.0));
    const auto out = GetMeshEDT(mesh.Complex(), Options(3, -1, 2.0));
    ASSERT_EQ(out.distances.res, squares.grid.res);
    // The fixed root below proves something only if some voxel has square 2, one diagonal step
    // from a surface voxel. The flag fails the test if the mesh ever stops giving one.
    bool sawTwo = false;
    for (std::size_t i = 0; i < out.distances.sampleCount(); i++)
    {
        ASSERT_EQ(out.distances[i], static_cast<float>(std::sqrt(static_cast<double>(squares.grid[i])))) << i;
        if (squares.grid[i] == 2)
        {
            sawTwo = true;
            EXPECT_EQ(out.distances[i], 1.41421353816986083984375f); // the float nearest to the root of 2
        }
    }
    EXPECT_TRUE(sawTwo);
    for (unsigned int i = 0; i < 16; i++)
        EXPECT_EQ(out.gridToModel.coords[i], static_cast<float>(squares.gridToModel.coords[i]));
}

TEST(GetMeshEDT, RadiusZeroOrMoreTakesTheBandedPathInVoxelUnits)
{
    const TestMesh mesh = RandomTriangles(5, 22);
    for (int radius : {0, 2})
    {
        const auto nearest = NearestTriangles(mesh.Complex(), Options(3, radius, 2.0));
        const auto out = GetMeshEDT(mesh.Complex(), Options(3, radius, 2.0));
        ASSERT_EQ(out.distances.res, nearest.grid.res);
        for (std::size_t i = 0; i < out.distances.sampleCount(); i++)
        {
            const double distance2 = nearest.grid[i].distance2;
            // distance2 is measured in sides of the unit cube, and depth 3 gives 8 voxels a side:
            // a square of 0.0625 is 0.25 of the cube, or 2 voxels. The root is rounded to float
            // before the factor, and a power of two adds no second rounding, so equality can be
            // exact.
            ASSERT_EQ(out.distances[i], static_cast<float>(std::sqrt(distance2)) * 8.0f) << i;
        }
        for (unsigned int i = 0; i < 16; i++)
            EXPECT_EQ(out.gridToModel.coords[i], static_cast<float>(nearest.gridToModel.coords[i]));
    }
}

TEST(GetMeshEDT, TransformMapsVoxelIndicesToTheModelPositionsOfTheirCentres)
{
    const TestMesh mesh = RandomTriangles(7, 23);
    const double scale = 1.7;
    const XForm<double, 4> modelToCube = Rasterizer<double, 3>::_ModelToUnitCube(mesh.Complex(), scale);
    bool inverted = false;
    const XForm<double, 4> cubeToModel = modelToCube.Inverse(inverted);
    ASSERT_TRUE(inverted);
    for (int depth : {2, 4})
        for (int radius : {-1, 1})
        {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " radius " << radius);
            const unsigned int n = 1u << depth;
            const MeshGridOptions options = Options(depth, radius, scale, 1);
            // The transforms are read in double from the two path functions, since the float
            // copies in GetMeshEDT's result could not meet a tolerance of 1e-12. The tests above
            // tie those copies to these.
            const XForm<double, 4> gridToModel = radius < 0 ? SaitoDistances(mesh.Complex(), options).gridToModel
                                                            : NearestTriangles(mesh.Complex(), options).gridToModel;
            for (unsigned int k : {0u, 1u, n - 1})
                for (unsigned int j : {0u, n / 2})
                    for (unsigned int i : {0u, n - 1})
                    {
                        // Cell i of n spans i/n to (i + 1)/n in the unit cube, so at depth 2 index
                        // 0 sits at 0.125 and index 3 at 0.875. The inverted fit takes these
                        // centres back to the model.
                        const Vec3 centre = cubeToModel * V((i + 0.5) / n, (j + 0.5) / n, (k + 0.5) / n);
                        const Vec3 mapped = gridToModel * V(i, j, k);
                        for (unsigned int d = 0; d < 3; d++) EXPECT_NEAR(mapped[d], centre[d], 1e-12);
                    }
            // One voxel step in grid coordinates is one voxel length in the model.
            const double voxel = 1.0 / (n * modelToCube(0, 0));
            for (unsigned int d = 0; d < 3; d++) EXPECT_NEAR(gridToModel(d, d), voxel, 1e-12);
            EXPECT_EQ(gridToModel(3, 3), 1.0);
            // The grid point (-1/2, -1/2, -1/2) is the cube's corner.
            const Vec3 corner = gridToModel * V(-0.5, -0.5, -0.5), expected = cubeToModel * V(0, 0, 0);
            for (unsigned int d = 0; d < 3; d++) EXPECT_NEAR(corner[d], expected[d], 1e-12);
        }
}

TEST(GetMeshEDT, ReportsThePathsStagesAndPrintsNothing)
{
    const TestMesh mesh = RandomTriangles(5, 24);
    const struct
    {
        int radius;
        std::vector<std::string> stages, meters;
    } cases[] = {
        {-1,
         {"Rasterized: ", "Marked geometry voxels: ", "Initial propagation: ", "Remaining propagation: "},
         {"Rasterizing", "Initial propagation", "Remaining propagation"}},
        {1,
         {"Rasterized: ", "Set keys: ", "Computed initial distances: ", "Propagated distances: "},
         {"Rasterizing", "Computing initial distances", "Propagating distances"}},
    };
    for (const auto& c : cases)
    {
        // A fresh report for each path, because labels and meters pile up in it. Whole lists are
        // compared, so the order counts and an extra or missing stage fails.
        QuorTest::RecordingReport report;
        testing::internal::CaptureStdout();
        (void)GetMeshEDT(mesh.Complex(), Options(3, c.radius, 2.0), report);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(report.labels(), c.stages);
        EXPECT_EQ(report.meters, c.meters);
        for (const auto& stage : report.stages) EXPECT_EQ(stage.level, StageLevel::Detail) << stage.label;
    }
}

TEST(GetMeshEDT, RunsOnTheThreadsAskedForAndRestoresTheCallersSetting)
{
    const TestMesh mesh = RandomTriangles(9, 25);
    for (const int radius : {-1, 2})
    {
        SCOPED_TRACE(radius);
        const int saved = omp_get_max_threads();
        // Three differs from both counts asked for below, so a call that left its own count in
        // force would be caught.
        omp_set_num_threads(3);
        MeshGridOptions options = Options(4, radius, 1.5);
        const auto reference = GetMeshEDT(mesh.Complex(), options); // 0: the caller's three
        for (const int threads : {1, 7})
        {
            options.threads = threads;
            // Notes the worker count in force when the first stage ends.
            struct TeamReport : Report
            {
                int team = 0;
                void stage(std::string_view, double, StageLevel) override
                {
                    // A team of 0 means that no stage has been seen yet; later stages leave the
                    // first reading alone.
                    if (!team) team = omp_get_max_threads();
                }
            } report;
            const auto out = GetMeshEDT(mesh.Complex(), options, report);
            EXPECT_EQ(report.team, threads);
            EXPECT_EQ(omp_get_max_threads(), 3);
            ASSERT_EQ(out.distances.sampleCount(), reference.distances.sampleCount());
            for (std::size_t i = 0; i < out.distances.sampleCount(); i++)
                ASSERT_EQ(out.distances[i], reference.distances[i]) << i;
        }
        // A negative count is refused, and the caller's three must still be in force after the
        // exception.
        options.threads = -1;
        EXPECT_THROW(GetMeshEDT(mesh.Complex(), options), Exception);
        EXPECT_EQ(omp_get_max_threads(), 3);
        omp_set_num_threads(saved);
    }
}

TEST(GetMeshEDT, LockDepthAboveDepthWarnsOnceAndChangesNothing)
{
    const TestMesh mesh = RandomTriangles(5, 26);
    for (const int radius : {-1, 1})
    {
        const auto plain = GetMeshEDT(mesh.Complex(), Options(3, radius, 2.0, 3));
        testing::internal::CaptureStderr();
        const auto lowered = GetMeshEDT(mesh.Complex(), Options(3, radius, 2.0, 9));
        const std::string err = testing::internal::GetCapturedStderr();
        // regex_match has to consume the whole text, so a second warning or other output on stderr
        // fails as well. Only the source line number is left open.
        EXPECT_TRUE(
            std::regex_match(err, std::regex("\\[WARNING\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n"
                                             " {10}Quor::Rasterizer<double,3>::_RegularGridLocks::_RegularGridLocks\n"
                                             " {10}Lock depth exceeds max depth: 9 > 3\n")))
            << err;
        for (std::size_t i = 0; i < plain.distances.sampleCount(); i++)
            ASSERT_EQ(plain.distances[i], lowered.distances[i]) << i;
    }
}

namespace
{
    // A closed tetrahedron facing out, its corners not on voxel centres of the small grids here.
    TestMesh Tetrahedron()
    {
        const Vec3 a = V(0.1, 0.15, 0.05), b = V(0.93, 0.2, 0.11), c = V(0.4, 0.87, 0.17), d = V(0.45, 0.4, 0.9);
        TestMesh mesh;
        // Two faces share each edge and run along it in opposite directions, a to c here and c to
        // a in the last face, which makes the surface closed and consistently turned. Swapping two
        // corners of one face would upset the winding numbers that the signs rest on.
        mesh.Add(a, c, b);
        mesh.Add(a, b, d);
        mesh.Add(b, c, d);
        mesh.Add(c, a, d);
        return mesh;
    }
} // namespace

TEST(GetMeshEDT, SignedDistancesNegateTheVoxelsInsideAndKeepEveryMagnitude)
{
    const TestMesh mesh = Tetrahedron();
    const int depth = 4;
    const unsigned int n = 1u << depth;
    // The winding number at the voxel centres, in the unit cube as the fit places the mesh.
    bool inverted = false;
    // The scale must equal the 2.0 in the options below, or the tree would hold the mesh at
    // another size than the grid does.
    const XForm<double, 4> unitCubeToModel =
        Rasterizer<double, 3>::_ModelToUnitCube(mesh.Complex(), 2.0).Inverse(inverted);
    const auto complex = mesh.Complex();
    // Inverting once more brings back the map from model to cube, so the tree answers in the
    // coordinates of the voxel centres q.
    const TransformedSimplicialComplex<double, 3, 2> unitCube(complex, unitCubeToModel.Inverse(inverted));
    const WindingNumberTree tree(unitCube);
    for (int radius : {-1, 2})
    {
        MeshGridOptions options = Options(depth, radius, 2.0);
        const auto plain = GetMeshEDT(mesh.Complex(), options);
        EXPECT_EQ(plain.uncertainSigns, 0u);
        options.signedDistances = true;
        QuorTest::RecordingReport report;
        const auto out = GetMeshEDT(mesh.Complex(), options, report);
        ASSERT_EQ(out.distances.res, plain.distances.res);
        EXPECT_EQ(report.labels().back(), "Classified inside voxels: ");
        EXPECT_EQ(report.stages.back().level, StageLevel::Detail);
        for (unsigned int i = 0; i < 16; i++) EXPECT_EQ(out.gridToModel.coords[i], plain.gridToModel.coords[i]);
        std::size_t inside = 0;
        for (unsigned int z = 0, i = 0; z < n; z++)
            for (unsigned int y = 0; y < n; y++)
                for (unsigned int x = 0; x < n; x++, i++)
                {
                    const float s = out.distances[i], u = plain.distances[i];
                    ASSERT_EQ(std::fabs(s), u) << i;
                    ASSERT_FALSE(std::signbit(u)) << i;
                    const Point<double, 3> q{{VoxelCentre(x, n), VoxelCentre(y, n), VoxelCentre(z, n)}};
                    // A voxel at distance 0 keeps its plus sign whatever the winding number;
                    // signbit would also see a negative zero, which == cannot. Only the magnitude
                    // of the winding number counts, so 0.98 and -0.98 are both inside.
                    const bool in = u != 0 && std::fabs(tree.exact(q)) >= 0.5;
                    ASSERT_EQ(std::signbit(s), in) << radius << ": " << x << ' ' << y << ' ' << z;
                    inside += in ? 1 : 0;
                }
        // Without enough inside voxels the loop could pass on a grid that hardly tests the minus
        // sign.
        EXPECT_GT(inside, 10u) << radius;
    }
}
