/*
 * Checks the squared distances from the voxels of a cubic grid to the nearest voxel that a
 * triangle mesh touches. The expected values come by a second route: TouchedVoxels rasterizes the
 * same mesh, and BruteForceSquaredEDT works from those marks. The other tests pin a grid two
 * voxels wide by hand, the stages reported, and the errors for bad options, which come from the
 * rasterizer.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/distance/SaitoDistances.h"
#include "lib/mesh/Rasterizer.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/support/RecordingReport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    // The voxels that the rasterizer files any piece in.
    std::vector<unsigned char> TouchedVoxels(const TestMesh& mesh, int depth, double scale)
    {
        // Depth and scale must equal those given to SaitoDistances, or the two grids would not
        // match voxel for voxel.
        const RasterGrid raster = Rasterizer<double, 3>::Rasterize(mesh.Complex(), depth, 2, scale).grid;
        std::vector<unsigned char> touched(raster.sampleCount());
        for (std::size_t i = 0; i < touched.size(); i++) touched[i] = raster[i].empty() ? 0 : 1;
        return touched;
    }

    std::vector<std::uint32_t> Samples(const RegularGrid<unsigned int, 3>& grid)
    {
        return std::vector<std::uint32_t>(grid.samples(), grid.samples() + grid.sampleCount());
    }
} // namespace

TEST(SaitoDistances, EqualsTheBruteForceTransformOfTheTouchedVoxels)
{
    const struct
    {
        TestMesh mesh;
        double scale;
    } cases[] = {{RandomTriangles(1, 4), 2.0}, {RandomTriangles(6, 8), 1.25}, {Octahedron(), 1.1}};
    for (const auto& c : cases)
        for (int depth : {1, 2, 3, 4})
        {
            SCOPED_TRACE(testing::Message() << "depth " << depth);
            // Each level doubles the side: depths 1 to 4 give 2, 4, 8 and 16 voxels.
            const unsigned int n = 1u << depth;
            const auto result = SaitoDistances(c.mesh.Complex(), Options(depth, -1, c.scale)).grid;
            ASSERT_EQ(result.res, (Res{n, n, n}));
            const auto touched = TouchedVoxels(c.mesh, depth, c.scale);
            EXPECT_EQ(Samples(result), BruteForceSquaredEDT({n, n, n}, touched));
            for (std::size_t i = 0; i < touched.size(); i++)
            {
                // This holds whatever the brute force says: a touched voxel is its own nearest
                // one, at distance 0.
                if (touched[i])
                {
                    EXPECT_EQ(result[i], 0u);
                }
            }
        }
}

// The expected list does not depend on which axis runs fastest, since only the two opposite
// corners are 0. Voxel (1, 1, 0), for example, differs from (1, 1, 1) by one step in z, so its
// squared distance is 1.
TEST(SaitoDistances, DepthOneGivesZeroAtTouchedVoxelsAndCentreDistancesElsewhere)
{
    TestMesh mesh; // a small triangle near one corner and one near the opposite corner
    mesh.Add(V(0, 0, 0), V(0.1, 0, 0), V(0, 0.1, 0.05));
    mesh.Add(V(1, 1, 1), V(0.9, 1, 1), V(1, 0.95, 0.9));
    const auto result = SaitoDistances(mesh.Complex(), Options(1, -1, 2.0, 1)).grid;
    // The fit puts the two triangles into voxels (0, 0, 0) and (1, 1, 1); each of the other six
    // voxels is a face neighbour of one of them.
    EXPECT_EQ(Samples(result), (std::vector<std::uint32_t>{0, 1, 1, 1, 1, 1, 1, 0}));
}

TEST(SaitoDistances, ReportsTheRasterMarkAndEngineStagesInOrderAndPrintsNothing)
{
    const TestMesh mesh = RandomTriangles(4, 3);
    QuorTest::RecordingReport report;
    // Capturing has to start before the call, or output written during it would be missed.
    testing::internal::CaptureStdout();
    (void)SaitoDistances(mesh.Complex(), Options(3, -1, 2.0), report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(report.labels(), (std::vector<std::string>{"Rasterized: ", "Marked geometry voxels: ",
                                                         "Initial propagation: ", "Remaining propagation: "}));
    for (const auto& stage : report.stages)
    {
        EXPECT_EQ(stage.level, StageLevel::Detail) << stage.label;
        EXPECT_GE(stage.seconds, 0) << stage.label;
    }
    EXPECT_EQ(report.meters.front(), "Rasterizing");
}

TEST(SaitoDistances, ChecksItsOptionsAtEntry)
{
    const TestMesh mesh = RandomTriangles(4, 3);
    // The line number is matched as any digits, so that edits which shift lines in Rasterizer.cpp
    // do not break the test.
    const std::string where = "\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n +Quor::Rasterizer<double,3>::";
    EXPECT_TRUE(ThrowsMatching([&] { SaitoDistances(mesh.Complex(), Options(-1, -1, 2.0)); },
                               where + "Rasterize\n +Depth out of range: -1"));
    EXPECT_TRUE(ThrowsMatching([&] { SaitoDistances(mesh.Complex(), Options(3, -1, 2.0, -1)); },
                               where + "Rasterize\n +Lock depth must not be negative: -1"));
    // This check sits in another method than the two above, hence the different name after the
    // shared prefix.
    EXPECT_TRUE(ThrowsMatching([&] { SaitoDistances(mesh.Complex(), Options(3, -1, 0.0)); },
                               where + "_ModelToUnitCube\n +Scale must be positive: 0"));
}
