/*
 * Pins the default mesh grid options and what ValidatedOptions does with unusable ones: values out
 * of range end in an exception that carries the rasterizer's message, while a lock depth above the
 * depth is lowered with a warning in the copy returned.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "lib/distance/MeshGridOptions.h"
#include "tests/distance/DistanceTestSupport.h"

using namespace Quor;
using namespace DistanceTest;

TEST(MeshGridOptions, DefaultsAreThoseOfTrisdf)
{
    const MeshGridOptions options;
    EXPECT_EQ(options.depth, 8);
    EXPECT_EQ(options.scale, 2.0);
    EXPECT_EQ(options.radius, -1);
    EXPECT_EQ(options.lockDepth, 4);
    EXPECT_EQ(options.threads, 0);
    EXPECT_FALSE(options.signedDistances);
}

TEST(MeshGridOptions, ValidationRefusesWhatTheRasterizationWouldRefuseInItsOrder)
{
    const TestMesh mesh = RandomTriangles(3, 1);
    const TestMesh empty;
    const std::string where = "\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n +Quor::Rasterizer<double,3>::";
    // Several rows hold more than one bad value, and the expected message tells which check comes
    // first: depth, then a negative lock depth, then an empty mesh, then the scale. The third row
    // has depth 40, scale 0 and lock depth -3, yet only the depth is named.
    const struct
    {
        const TestMesh* mesh;
        MeshGridOptions options;
        std::string report;
    } cases[] = {
        {&mesh, Options(-1, 0, 2.0), "Rasterize\n +Depth out of range: -1 \\(accepted: 0 to 19\\)"},
        {&mesh, Options(20, 0, 2.0), "Rasterize\n +Depth out of range: 20 \\(accepted: 0 to 19\\)"},
        {&mesh, Options(40, 0, 0.0, -3), "Rasterize\n +Depth out of range: 40"},
        {&mesh, Options(3, 0, 0.0, -3), "Rasterize\n +Lock depth must not be negative: -3"},
        {&empty, Options(3, 0, -1.0, 9), "_ModelToUnitCube\n +Empty simplicial complex"},
        {&mesh, Options(3, 0, -1.0, 9), "_ModelToUnitCube\n +Scale must be positive: -1"},
        {&mesh, Options(3, 0, std::numeric_limits<double>::infinity()),
         "_ModelToUnitCube\n +Scale must be finite: inf"},
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(ThrowsMatching([&] { ValidatedOptions(c.mesh->Complex(), c.options); }, where + c.report));
        // The refusal travels in the exception alone. The rows with lock depth 9 at depth 3 also
        // show that no lowering warning is printed before the mesh or the scale is refused.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.report;
    }
}

TEST(MeshGridOptions, ValidationLowersTheLockDepthOnceAndKeepsTheRest)
{
    const TestMesh mesh = RandomTriangles(3, 1);
    // Only the lock depth, 7 at depth 5, is out of line. The other values set here differ from
    // their defaults, so a field reset on the way would be noticed.
    MeshGridOptions options = Options(5, 3, 1.5, 7);
    options.threads = 6;
    testing::internal::CaptureStderr();
    const MeshGridOptions checked = ValidatedOptions(mesh.Complex(), options);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Lock depth exceeds max depth: 7 > 5\n"), std::string::npos);
    EXPECT_EQ(checked.lockDepth, 5);
    EXPECT_EQ(checked.depth, 5);
    EXPECT_EQ(checked.radius, 3);
    EXPECT_EQ(checked.scale, 1.5);
    EXPECT_EQ(checked.threads, 6);
    // Checked options pass again without a word.
    testing::internal::CaptureStderr();
    const MeshGridOptions again = ValidatedOptions(mesh.Complex(), checked);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(again.lockDepth, 5);
}
