/*
 * Checks DanielssonDistances, which returns squared distances on a grid over the unit cube,
 * against brute-force distances to the same fitted triangles. Roots are compared within a
 * tolerance where the reference is computed another way, but whole sample vectors must be equal
 * where two runs differ in worker count, or in radii that both cover the grid. One test calls
 * SweepVolume directly, so that the sweeps are checked without the search. Others read the
 * captured stderr or stdout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tests/distance/DistanceTestSupport.h"
#include "lib/distance/DanielssonDistances.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    struct MeshCase
    {
        const char* name;
        TestMesh mesh;
        double scale;
    };

    std::vector<MeshCase> Meshes()
    {
        // Flat in x: the fit puts every triangle into the plane x = 1/2, a face between voxels.
        TestMesh flat;
        flat.Add(V(0.3, 0, 0), V(0.3, 1, 0.2), V(0.3, 0.4, 1));
        flat.Add(V(0.3, 0.9, 0.9), V(0.3, 0.1, 0.7), V(0.3, 0.8, 0.1));
        return {{"random", RandomTriangles(12, 5), 1.25},
                {"sparse", RandomTriangles(3, 9), 1.5},
                {"octahedron", Octahedron(), 1.1},
                {"flat", flat, 1.5}};
    }

    std::vector<double> Samples(const RegularGrid<double, 3>& grid)
    {
        return std::vector<double>(grid.samples(), grid.samples() + grid.sampleCount());
    }

    RegularGrid<double, 3> Banded(const TestMesh& mesh, int depth, unsigned int radius, double scale)
    {
        XForm<double, 4> gridToModel;
        return DanielssonDistances(mesh.Complex(), depth, 2, radius, gridToModel, scale, false);
    }

    // Distances are compared as roots, in unit-cube units.
    constexpr double Tolerance = 1e-12;
} // namespace

// A voxel's value is its distance to some triangle of the mesh, so missing the nearest one can
// make it too large but not too small. Outside the band that lower bound is all that is asked;
// inside it the two must agree.
TEST(DanielssonDistances, WithinTheBandEqualsTheTrueDistanceAndNeverFallsBelowIt)
{
    for (const MeshCase& c : Meshes())
        for (int depth : {3, 4})
        {
            const unsigned int n = 1u << depth;
            const auto truth = BruteForceMeshDistance2(UnitCubeTriangles(c.mesh.Complex(), c.scale), n);
            for (unsigned int radius : {0u, 1u, 2u, 3u})
            {
                SCOPED_TRACE(testing::Message() << c.name << " depth " << depth << " radius " << radius);
                const auto result = Banded(c.mesh, depth, radius, c.scale);
                ASSERT_EQ(result.res, (Res{n, n, n}));
                // A nearest point closer than radius + 1/2 voxels along every axis lies in a voxel
                // that the search box covers.
                const double band = (radius + 0.5) / n * (1 - 1e-9);
                std::size_t inBand = 0;
                for (std::size_t i = 0; i < truth.size(); i++)
                {
                    const double got = std::sqrt(result[i]), expected = std::sqrt(truth[i]);
                    // Radius 0 searches no further than the voxel itself, so finite values
                    // everywhere show that the sweeps filled the rest.
                    ASSERT_TRUE(std::isfinite(got)) << "voxel " << i;
                    ASSERT_GE(got, expected - Tolerance) << "voxel " << i;
                    if (expected < band)
                    {
                        inBand++;
                        ASSERT_NEAR(got, expected, Tolerance) << "voxel " << i;
                    }
                }
                // A flat mesh on a voxel face has no voxel centre within half a voxel of it.
                if (radius > 0)
                {
                    // At n = 8 the centres next to x = 1/2 are at 0.4375 and 0.5625, each 0.0625
                    // away, while the band at radius 0 is just below 0.0625.
                    EXPECT_GT(inBand, 0u);
                }
            }
        }
}

TEST(DanielssonDistances, RadiusCoveringTheGridIsExactEverywhereAndLargerRadiiChangeNothing)
{
    for (const MeshCase& c : Meshes())
    {
        SCOPED_TRACE(c.name);
        const int depth = 3;
        const unsigned int n = 1u << depth;
        const auto truth = BruteForceMeshDistance2(UnitCubeTriangles(c.mesh.Complex(), c.scale), n);
        const auto side = Samples(Banded(c.mesh, depth, n, c.scale));
        for (std::size_t i = 0; i < truth.size(); i++)
            ASSERT_NEAR(std::sqrt(side[i]), std::sqrt(truth[i]), Tolerance) << "voxel " << i;
        // Two voxels differ by at most n - 1 along an axis, 7 here, so this radius already reaches
        // the whole grid. Larger ones must add nothing, hence exact equality instead of the
        // tolerance.
        EXPECT_EQ(Samples(Banded(c.mesh, depth, n - 1, c.scale)), side);
        EXPECT_EQ(Samples(Banded(c.mesh, depth, 5000, c.scale)), side);
    }
}

TEST(DanielssonDistances, ResultDoesNotDependOnWorkerCount)
{
    for (const MeshCase& c : Meshes())
        for (unsigned int radius : {0u, 1u})
        {
            SCOPED_TRACE(testing::Message() << c.name << " radius " << radius);
            const auto one = WithThreads(1, [&] { return Samples(Banded(c.mesh, 4, radius, c.scale)); });
            // More threads than processors lets the order of their work vary more from run to run.
            const auto many =
                WithThreads(4 * omp_get_num_procs(), [&] { return Samples(Banded(c.mesh, 4, radius, c.scale)); });
            EXPECT_EQ(one, many);
        }
}

// A tie does not alter the voxel's own distance, but the triangle it keeps is what the sweeps
// offer its neighbours, where the tied triangles may no longer be equally near. So the choice must
// not follow list order.
TEST(DanielssonDistances, EqualDistancesDoNotMakeTheResultDependOnListOrder)
{
    // Many workers file the cone's triangles into the apex voxel in an order that varies from
    // run to run; the voxels around it see all of them at exactly the same distance.
    const TestMesh cone = Cone(400);
    const auto reference = WithThreads(1, [&] { return Samples(Banded(cone, 5, 1, 1.25)); });
    for (int run = 0; run < 4; run++)
    {
        const auto many = WithThreads(4 * omp_get_num_procs(), [&] { return Samples(Banded(cone, 5, 1, 1.25)); });
        ASSERT_EQ(many, reference) << "run " << run;
    }
}

TEST(DanielssonDistances, ZeroLengthEdgeWarnsWhileKeysAreSetAndTheGridIsComplete)
{
    TestMesh mesh;
    mesh.Add(V(0, 0, 0), V(1, 0, 0), V(0, 1, 1));
    mesh.Add(V(1, 1, 1), V(1, 1, 1), V(0.5, 1, 0)); // v0 = v1
    testing::internal::CaptureStderr();
    const auto result = Banded(mesh, 3, 1, 1.25);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[WARNING] Failed to invert matrix\n"), std::string::npos) << err;

    // Only the proper triangle can be any voxel's nearest.
    auto triangles = UnitCubeTriangles(mesh.Complex(), 1.25);
    // The fit is taken from the whole mesh before the degenerate triangle is dropped, so the
    // reference sits in the same unit cube as the result.
    triangles.resize(1);
    const auto truth = BruteForceMeshDistance2(triangles, 8);
    for (std::size_t i = 0; i < truth.size(); i++)
    {
        ASSERT_TRUE(std::isfinite(result[i]));
        ASSERT_GE(std::sqrt(result[i]), std::sqrt(truth[i]) - Tolerance);
    }
}

TEST(DanielssonDistances, SweepsCarryTheTriangleOfASingleSeedThroughTheWholeGrid)
{
    // One voxel knows its triangle; the sweeps alone must bring it to every other voxel, each
    // with its own exact distance to that triangle.
    const std::array<unsigned int, 3> res = {5, 4, 3};
    const Simplex<double, 3, 2> triangle = [] {
        Simplex<double, 3, 2> t;
        t[0] = V(0.1, 0.2, 0.3), t[1] = V(0.5, 0.1, 0.6), t[2] = V(0.2, 0.7, 0.2);
        return t;
    }();
    const std::vector<TriangleKey> keys = {TriangleKey(triangle)};
    // Of the 5 * 4 * 3 = 60 voxels these are the first corner, the last corner and (3, 2, 1), as
    // 33 = (1 * 4 + 2) * 5 + 3. From the third the triangle must travel both ways along each axis.
    for (std::size_t seed : {std::size_t(0), std::size_t(59), std::size_t(33)})
    {
        std::vector<NearestTriangle> grid(60, NearestTriangle::None());
        // The zero is set by hand, not measured from the seed's centre, and no squared distance
        // can be below it. The check therefore skips the seed.
        grid[seed] = {0.0, 0};
        SweepVolume(grid.data(), res, keys, V(0, 0, 0));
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

TEST(DanielssonDistances, VerboseWritesTheFourStageLinesInOrder)
{
    const TestMesh mesh = RandomTriangles(4, 3);
    XForm<double, 4> gridToModel;
    testing::internal::CaptureStdout();
    (void)DanielssonDistances(mesh.Complex(), 3, 2, 1, gridToModel, 2.0, true);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string number = "[0-9.e+-]+\\(s\\)\n";
    // regex_match needs the whole output to fit, so an extra, missing or reordered line fails.
    EXPECT_TRUE(std::regex_match(out, std::regex("Rasterized: " + number + "Set keys: " + number +
                                                 "Computed initial distances: " + number +
                                                 "Propagated distances: " + number)))
        << out;
    testing::internal::CaptureStdout();
    (void)DanielssonDistances(mesh.Complex(), 3, 2, 1, gridToModel, 2.0, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}
