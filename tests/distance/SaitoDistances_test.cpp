#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/distance/DistanceTestSupport.h"
#include "lib/distance/SaitoDistances.h"
#include "lib/mesh/Rasterizer.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    // The voxels that the rasterizer files any piece in.
    std::vector<unsigned char> TouchedVoxels(const TestMesh& mesh, int depth, double scale)
    {
        XForm<double, 4> unitCubeToModel;
        const RasterGrid raster = Rasterizer<double, 3>::Rasterize(mesh.Complex(), depth, 2, unitCubeToModel, scale);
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
            const unsigned int n = 1u << depth;
            XForm<double, 4> gridToModel;
            const auto result = SaitoDistances(c.mesh.Complex(), depth, 2, gridToModel, c.scale, false);
            ASSERT_EQ(result.res, (Res{n, n, n}));
            const auto touched = TouchedVoxels(c.mesh, depth, c.scale);
            EXPECT_EQ(Samples(result), BruteForceSquaredEDT({n, n, n}, touched));
            for (std::size_t i = 0; i < touched.size(); i++)
            {
                if (touched[i])
                {
                    EXPECT_EQ(result[i], 0u);
                }
            }
        }
}

TEST(SaitoDistances, DepthOneGivesZeroAtTouchedVoxelsAndCentreDistancesElsewhere)
{
    TestMesh mesh; // a small triangle near one corner and one near the opposite corner
    mesh.Add(V(0, 0, 0), V(0.1, 0, 0), V(0, 0.1, 0.05));
    mesh.Add(V(1, 1, 1), V(0.9, 1, 1), V(1, 0.95, 0.9));
    XForm<double, 4> gridToModel;
    const auto result = SaitoDistances(mesh.Complex(), 1, 1, gridToModel, 2.0, false);
    // The fit puts the two triangles into voxels (0, 0, 0) and (1, 1, 1); each of the other six
    // voxels is a face neighbour of one of them.
    EXPECT_EQ(Samples(result), (std::vector<std::uint32_t>{0, 1, 1, 1, 1, 1, 1, 0}));
}

TEST(SaitoDistances, VerboseWritesRasterMarkAndEngineLinesInOrder)
{
    const TestMesh mesh = RandomTriangles(4, 3);
    XForm<double, 4> gridToModel;
    testing::internal::CaptureStdout();
    (void)SaitoDistances(mesh.Complex(), 3, 2, gridToModel, 2.0, true);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string number = "[0-9.e+-]+\\(s\\)\n";
    EXPECT_TRUE(std::regex_match(out, std::regex("Rasterized: " + number + "Marked geometry voxels: " + number +
                                                 "Initial propagation: " + number +
                                                 "Remaining propagation: " + number)))
        << out;
    testing::internal::CaptureStdout();
    (void)SaitoDistances(mesh.Complex(), 3, 2, gridToModel, 2.0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
