/*
 * Checks a banded nearest-triangle search on voxel grids against squared distances found by brute
 * force over the triangles. Small meshes go through NearestTriangles, whose grid is read back in
 * the order of the brute-force values, so the two compare index by index. Inside the band the
 * results must be exact; beyond it they may be too large but not too small. NearestBandDistances
 * is held to the same truth and then, bit for bit, to the records of NearestTriangles. Other tests
 * repeat runs with different worker counts, record the reported stages, and make a stage fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "lib/distance/banded/NearestTriangles.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/support/RecordingReport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    // The scale goes both to the search options and to UnitCubeTriangles. The two must agree, or
    // the brute-force distances would belong to a differently placed mesh.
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

    // The squared unit-cube distances of the banded path, x fastest.
    std::vector<double> Banded(const TestMesh& mesh, int depth, int radius, double scale)
    {
        // The options leave the fill at its default, with which the search also propagates
        // distances beyond the band, so callers can expect a finite value in each voxel.
        const RegularGrid<NearestTriangle, 3> nearest =
            NearestTriangles(mesh.Complex(), Options(depth, radius, scale)).grid;
        std::vector<double> out;
        for (std::size_t i = 0; i < nearest.sampleCount(); i++)
        {
            const double distance2 = nearest[i].distance2; // a copy: the field is packed
            out.push_back(distance2);
        }
        return out;
    }

    // Distances are compared as roots, in unit-cube units.
    constexpr double Tolerance = 1e-12;
} // namespace

TEST(NearestTriangles, WithinTheBandEqualsTheTrueDistanceAndNeverFallsBelowIt)
{
    for (const MeshCase& c : Meshes())
        for (int depth : {3, 4})
        {
            const unsigned int n = 1u << depth;
            // The truth depends on the mesh and the grid but not on the radius, so one brute-force
            // pass serves all four radii.
            const auto truth = BruteForceMeshDistance2(UnitCubeTriangles(c.mesh.Complex(), c.scale), n);
            for (int radius : {0, 1, 2, 3})
            {
                SCOPED_TRACE(testing::Message() << c.name << " depth " << depth << " radius " << radius);
                const auto result = Banded(c.mesh, depth, radius, c.scale);
                ASSERT_EQ(result.size(), std::size_t(n) * n * n);
                // A nearest point closer than radius + 1/2 voxels along every axis lies in a voxel
                // that the search box covers.
                const double band = (radius + 0.5) / n * (1 - 1e-9);
                // With radius 1 at depth 3 the band is 1.5 / 8 = 0.1875 of the cube's side. The
                // factor just below 1 leaves out voxels exactly on the border, where rounding
                // would decide whether they count. The counter guards against a test that passes
                // because no voxel was in the band.
                std::size_t inBand = 0;
                for (std::size_t i = 0; i < truth.size(); i++)
                {
                    const double got = std::sqrt(result[i]), expected = std::sqrt(truth[i]);
                    // This covers voxels outside the band too: an infinite value means that
                    // propagation did not reach the voxel, and NaN that the squared distance was
                    // negative or not a number.
                    ASSERT_TRUE(std::isfinite(got)) << "voxel " << i;
                    // A result is the distance to some triangle of the mesh, so it can exceed the
                    // minimum over the triangles but fall below it only by rounding.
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
                    // Radius 0 is exempt because of the flat mesh: at depth 3 the centres next to
                    // x = 1/2 lie at 3.5 / 8 and 4.5 / 8, both 0.0625 away, while the band is a
                    // hair less than 0.5 / 8 = 0.0625.
                    EXPECT_GT(inBand, 0u);
                }
            }
        }
}

TEST(NearestTriangles, RadiusCoveringTheGridIsExactEverywhereAndLargerRadiiChangeNothing)
{
    for (const MeshCase& c : Meshes())
    {
        SCOPED_TRACE(c.name);
        const int depth = 3;
        const unsigned int n = 1u << depth;
        const auto truth = BruteForceMeshDistance2(UnitCubeTriangles(c.mesh.Complex(), c.scale), n);
        // Two voxels of a grid of side 8 differ by at most 7 along an axis, so a radius of 8
        // reaches the whole grid from any voxel and no band condition is needed below.
        const auto side = Banded(c.mesh, depth, n, c.scale);
        for (std::size_t i = 0; i < truth.size(); i++)
            ASSERT_NEAR(std::sqrt(side[i]), std::sqrt(truth[i]), Tolerance) << "voxel " << i;
        // The radius n - 1 = 7 is the smallest that still spans the grid. These comparisons have
        // no tolerance: a larger search box must leave each value exactly as it was.
        EXPECT_EQ(Banded(c.mesh, depth, n - 1, c.scale), side);
        EXPECT_EQ(Banded(c.mesh, depth, 5000, c.scale), side);
    }
}

TEST(NearestTriangles, ResultDoesNotDependOnWorkerCount)
{
    for (const MeshCase& c : Meshes())
        for (int radius : {0, 1})
        {
            SCOPED_TRACE(testing::Message() << c.name << " radius " << radius);
            const auto one = WithThreads(1, [&] { return Banded(c.mesh, 4, radius, c.scale); });
            // Four threads per processor force the workers to be interrupted in the middle of
            // their work, which varies the order in which they finish. The values must still be
            // equal without any tolerance.
            const auto many = WithThreads(4 * omp_get_num_procs(), [&] { return Banded(c.mesh, 4, radius, c.scale); });
            EXPECT_EQ(one, many);
        }
}

TEST(NearestTriangles, EqualDistancesDoNotMakeTheResultDependOnListOrder)
{
    // Many workers file the cone's triangles into the apex voxel in an order that varies from
    // run to run; the voxels around it see all of them at exactly the same distance.
    const TestMesh cone = Cone(400);
    // A single worker has no competing threads, so its result is a fixed reference for the runs
    // below.
    const auto reference = WithThreads(1, [&] { return Banded(cone, 5, 1, 1.25); });
    // One matching run would prove little, since the filing order may happen to agree with the
    // reference; repeating gives a dependence on order more chances to show.
    for (int run = 0; run < 4; run++)
    {
        const auto many = WithThreads(4 * omp_get_num_procs(), [&] { return Banded(cone, 5, 1, 1.25); });
        ASSERT_EQ(many, reference) << "run " << run;
    }
}

TEST(NearestTriangles, ZeroLengthEdgeWarnsWhileKeysAreSetAndTheGridIsComplete)
{
    TestMesh mesh;
    mesh.Add(V(0, 0, 0), V(1, 0, 0), V(0, 1, 1));
    mesh.Add(V(1, 1, 1), V(1, 1, 1), V(0.5, 1, 0)); // v0 = v1
    // The capture has to surround the search, since the warning is written while it runs, and it
    // ends before the assertions so that their own output is not swallowed.
    testing::internal::CaptureStderr();
    const auto result = Banded(mesh, 3, 1, 1.25);
    const std::string err = testing::internal::GetCapturedStderr();
    // The text is searched for rather than compared as a whole, so the test does not fix how often
    // the warning appears or what else is written.
    EXPECT_NE(err.find("[WARNING] Failed to invert matrix\n"), std::string::npos) << err;

    // Only the proper triangle can be any voxel's nearest.
    auto triangles = UnitCubeTriangles(mesh.Complex(), 1.25);
    // The cube placement is computed from both triangles, as in the search, and only then is the
    // second one dropped. This relies on the triangles keeping the order in which they were added.
    triangles.resize(1);
    const auto truth = BruteForceMeshDistance2(triangles, 8);
    for (std::size_t i = 0; i < truth.size(); i++)
    {
        ASSERT_TRUE(std::isfinite(result[i]));
        ASSERT_GE(std::sqrt(result[i]), std::sqrt(truth[i]) - Tolerance);
    }
}

TEST(NearestTriangles, ReportsTheFourStagesInOrderAndPrintsNothing)
{
    const TestMesh mesh = RandomTriangles(4, 3);
    QuorTest::RecordingReport report;
    testing::internal::CaptureStdout();
    (void)NearestTriangles(mesh.Complex(), Options(3, 1, 2.0), report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // The whole list is compared, so an extra, missing or reordered stage fails. The labels
    // include the trailing colon and space.
    EXPECT_EQ(report.labels(), (std::vector<std::string>{"Rasterized: ", "Set keys: ", "Computed initial distances: ",
                                                         "Propagated distances: "}));
    for (const auto& stage : report.stages)
    {
        EXPECT_EQ(stage.level, StageLevel::Detail) << stage.label;
        EXPECT_GE(stage.seconds, 0) << stage.label;
    }
    // There is one meter fewer than there are stages: setting the keys reports its time but shows
    // no progress.
    EXPECT_EQ(report.meters,
              (std::vector<std::string>{"Rasterizing", "Computing initial distances", "Propagating distances"}));
}

TEST(NearestTriangles, AnErrorOnTheWorkersOfAnyStageComesOutOnceEveryWorkerHasStopped)
{
    // Each stage's progress meter fails in turn, on a team far larger than the processor count,
    // so the error is raised on the workers (and in the sweeps, by the member that drives them).
    const TestMesh mesh = RandomTriangles(300, 12);
    for (const char* stage : {"Computing initial distances", "Propagating distances"})
        for (const int threads : {1, 3, 4 * omp_get_num_procs()})
        {
            SCOPED_TRACE(testing::Message() << stage << " threads " << threads);
            FailingMeterReport report(stage);
            // The exception is caught inside the callable and turned into a bool, so WithThreads
            // returns normally. An exception of another type is not caught here and fails the
            // test.
            const bool thrown = WithThreads(threads,
                                            [&]
                                            {
                                                try
                                                {
                                                    (void)NearestTriangles(mesh.Complex(), Options(5, 1, 1.5), report);
                                                }
                                                catch (const std::runtime_error& e)
                                                {
                                                    return std::string(e.what()) == "meter failed";
                                                }
                                                // Reached only if the search returned without
                                                // throwing, which means the meter's error was lost.
                                                return false;
                                            });
            EXPECT_TRUE(thrown);
        }
}

TEST(NearestTriangles, DepthZeroIsOneErrorReportWhateverTheWorkerCount)
{
    // With this many triangles, several workers can meet the error at the same time, yet one
    // report must come out. The anchors at both ends of the pattern reject a second report joined
    // to the first, and the line number is left open so that edits to the rasterizer do not break
    // the test.
    const TestMesh mesh = RandomTriangles(2000, 13);
    for (const int threads : {1, 4 * omp_get_num_procs()})
    {
        SCOPED_TRACE(threads);
        WithThreads(threads,
                    [&]
                    {
                        EXPECT_TRUE(
                            ThrowsMatching([&] { NearestTriangles(mesh.Complex(), Options(0, 1, 2.0, 0)); },
                                           "^\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n {8}"
                                           "Quor::Rasterizer<double,3>::_RegularGridIndex::_RegularGridIndex\n {8}"
                                           "Simplex is not in unit cube$"));
                        return 0;
                    });
    }
}

TEST(NearestBandDistances, WithinTheBandAreTheTrueDistancesInVoxelUnits)
{
    for (const MeshCase& c : Meshes())
        for (int radius : {0, 2})
        {
            SCOPED_TRACE(testing::Message() << c.name << " radius " << radius);
            const unsigned int n = 16;
            const auto truth = BruteForceMeshDistance2(UnitCubeTriangles(c.mesh.Complex(), c.scale), n);
            // The last argument asks for the grid of triangle indices along with the distances.
            const BandDistances got = NearestBandDistances(c.mesh.Complex(), Options(4, radius, c.scale), true);
            ASSERT_EQ(got.distances.grid.sampleCount(), truth.size());
            ASSERT_EQ(got.triangles.sampleCount(), truth.size());
            const double band = (radius + 0.5) * (1 - 1e-9); // voxels
            for (std::size_t i = 0; i < truth.size(); i++)
            {
                // The truth is in unit-cube units and the result in voxels, hence the factor n:
                // 0.125 of the cube's side is 2 voxels at n = 16. The result is stored as float,
                // whose spacing is about 2e-6 between 16 and 32, so the tolerance is 1e-5 and not
                // the one used for doubles.
                const double expected = std::sqrt(truth[i]) * n, distance = got.distances.grid[i];
                if (expected < band)
                {
                    ASSERT_NEAR(distance, expected, 1e-5) << "voxel " << i;
                }
                // Beyond the band a voxel is either +infinity with no triangle or a true
                // distance to its triangle, never below the nearest.
                if (std::isinf(distance))
                {
                    // An index of -1 marks a voxel for which the search found nothing.
                    ASSERT_EQ(got.triangles[i], -1) << "voxel " << i;
                }
                else
                {
                    ASSERT_GE(distance, expected - 1e-5) << "voxel " << i;
                }
            }
        }
}

TEST(NearestBandDistances, AreTheRecordsOfTheBandAsWrittenOutForAnyGridAndWorkerCount)
{
    for (const MeshCase& c : Meshes())
    {
        MeshGridOptions box = Options(0, 1, 1.0);
        // The second kind of grid is set by a voxel size and padding instead of a depth. The three
        // sizes differ, so mixing up two axes would change the result.
        box.voxelGrid = true;
        box.voxelSize = {0.07, 0.05, 0.09};
        box.pad = 2;
        MeshGridOptions wide = box;
        wide.radius = 3;
        for (MeshGridOptions options : {Options(4, 0, c.scale), Options(4, 3, c.scale), box, wide})
        {
            // NearestBandDistances has no propagation stage, so filling is switched off for the
            // records as well; otherwise they would hold values beyond the band that the distances
            // lack.
            options.fill = BandFill::None;
            SCOPED_TRACE(testing::Message()
                         << c.name << (options.voxelGrid ? " box" : " cube") << " radius " << options.radius);
            const ModelGrid<NearestTriangle> records = NearestTriangles(c.mesh.Complex(), options);
            // Records of the cube grid are in unit-cube units and need the 2^4 = 16 voxels per
            // side of depth 4; this must change along with that depth. Records of the box grid are
            // used as they are.
            const float scale = options.voxelGrid ? 1.0f : 16.0f;
            // The triangles' grid on one thread, none on many.
            for (const int threads : {1, 4 * omp_get_num_procs()})
            {
                const bool named = threads == 1;
                const BandDistances got =
                    WithThreads(threads, [&] { return NearestBandDistances(c.mesh.Complex(), options, named); });
                ASSERT_EQ(got.distances.grid.res, records.grid.res);
                EXPECT_EQ(std::memcmp(got.distances.gridToModel.coords, records.gridToModel.coords,
                                      sizeof(records.gridToModel.coords)),
                          0);
                EXPECT_EQ(got.distances.frame.spacing, records.frame.spacing);
                // Without the request for indices the triangle grid must stay empty, not merely
                // unset.
                ASSERT_EQ(got.triangles.sampleCount(), named ? records.grid.sampleCount() : 0);
                for (std::size_t i = 0; i < records.grid.sampleCount(); i++)
                {
                    const double distance2 = records.grid[i].distance2; // a copy: the field is packed
                    // Both factors are powers of two, so the product does not round again and the
                    // conversion to float is the only loss. An infinite distance stays infinite,
                    // which lets voxels without a triangle go through the same comparison.
                    const float want = static_cast<float>(std::sqrt(distance2)) * scale;
                    ASSERT_EQ(std::memcmp(&got.distances.grid[i], &want, sizeof(float)), 0)
                        << "threads " << threads << " voxel " << i;
                    if (named)
                    {
                        ASSERT_EQ(got.triangles[i], records.grid[i].triangle) << "voxel " << i;
                    }
                }
            }
        }
    }
}

TEST(NearestBandDistances, ReportsThreeStagesInOrder)
{
    // The same mesh and options make NearestTriangles report four stages; here the propagation
    // stage and its meter must be absent.
    const TestMesh mesh = RandomTriangles(4, 3);
    QuorTest::RecordingReport report;
    testing::internal::CaptureStdout();
    (void)NearestBandDistances(mesh.Complex(), Options(3, 1, 2.0), false, report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(report.labels(),
              (std::vector<std::string>{"Rasterized: ", "Set keys: ", "Computed initial distances: "}));
    EXPECT_EQ(report.meters, (std::vector<std::string>{"Rasterizing", "Computing initial distances"}));
}
