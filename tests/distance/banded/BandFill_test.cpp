// What fills the voxels beyond the band (MeshGridOptions::fill): every fill against brute-force
// distances to every triangle, the band the same for all of them, the same grid for any worker
// count, and the sign of the voxels that BandFill::None leaves infinite.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib/distance/MeshEDT.h"
#include "lib/distance/banded/NearestFill.h"
#include "lib/distance/banded/NearestTriangles.h"
#include "lib/distance/banded/PlaneSweeps.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/support/RecordingReport.h"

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

    // A sheet bent into a quarter cylinder: open, with far voxels whose nearest point lies on
    // its rim.
    TestMesh CurvedSheet()
    {
        TestMesh mesh;
        const int steps = 8;
        for (int i = 0; i < steps; i++)
        {
            const double a = 1.5707963267948966 * i / steps, b = 1.5707963267948966 * (i + 1) / steps;
            const Vec3 p = V(std::cos(a), std::sin(a), 0), q = V(std::cos(b), std::sin(b), 0);
            const Vec3 up = V(0, 0, 1);
            mesh.Add(p, q, q + up);
            mesh.Add(p, q + up, p + up);
        }
        return mesh;
    }

    std::vector<MeshCase> Meshes()
    {
        // Flat in x: the fit puts every triangle into the plane x = 1/2, a face between voxels, so
        // no band voxel is within half a voxel of a triangle.
        TestMesh flat;
        flat.Add(V(0.3, 0, 0), V(0.3, 1, 0.2), V(0.3, 0.4, 1));
        flat.Add(V(0.3, 0.9, 0.9), V(0.3, 0.1, 0.7), V(0.3, 0.8, 0.1));
        return {{"random", RandomTriangles(12, 5), 1.25},
                {"flat", flat, 1.5},
                {"sparse", RandomTriangles(3, 9), 1.5},
                {"octahedron", Octahedron(), 1.1},
                {"sheet", CurvedSheet(), 1.5}};
    }

    MeshGridOptions FillOptions(int depth, int radius, double scale, BandFill fill)
    {
        MeshGridOptions options = Options(depth, radius, scale);
        options.fill = fill;
        return options;
    }

    std::vector<NearestTriangle> NearestOnTheCallersTeam(const TestMesh& mesh, const MeshGridOptions& options)
    {
        const RegularGrid<NearestTriangle, 3> grid = NearestTriangles(mesh.Complex(), options).grid;
        return std::vector<NearestTriangle>(grid.samples(), grid.samples() + grid.sampleCount());
    }

    // On a small team: these grids are tiny, and SameGridForAnyWorkerCount covers the others.
    std::vector<NearestTriangle> Nearest(const TestMesh& mesh, const MeshGridOptions& options)
    {
        return WithThreads(2, [&] { return NearestOnTheCallersTeam(mesh, options); });
    }

    bool SameBytes(const std::vector<NearestTriangle>& a, const std::vector<NearestTriangle>& b)
    {
        return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(NearestTriangle)) == 0;
    }

    constexpr double Tolerance = 1e-12;
    const BandFill Fills[] = {BandFill::Sweeps, BandFill::Nearest, BandFill::None};
} // namespace

TEST(BandFill, EveryFillHoldsTheNamedTrianglesDistanceExactWithinTheBandAndNeverBelowTheTruth)
{
    for (const MeshCase& c : Meshes())
        for (const int depth : {4, 5})
        {
            const unsigned int n = 1u << depth;
            const auto triangles = UnitCubeTriangles(c.mesh.Complex(), c.scale);
            const auto truth = BruteForceMeshDistance2(triangles, n);
            for (const int radius : {0, 1, 2})
            {
                const auto none = Nearest(c.mesh, FillOptions(depth, radius, c.scale, BandFill::None));
                for (const BandFill fill : Fills)
                {
                    SCOPED_TRACE(testing::Message()
                                 << c.name << " depth " << depth << " radius " << radius << " " << BandFillName(fill));
                    const auto result =
                        fill == BandFill::None ? none : Nearest(c.mesh, FillOptions(depth, radius, c.scale, fill));
                    ASSERT_EQ(result.size(), truth.size());
                    const double band = (radius + 0.5) / n * (1 - 1e-9);
                    std::size_t unreached = 0;
                    for (std::size_t i = 0; i < truth.size(); i++)
                    {
                        const NearestTriangle got = result[i];
                        const double expected = std::sqrt(truth[i]);
                        const double bandValue = none[i].distance2;
                        // The band is the same whatever fills the rest, and a fill only lowers it.
                        if (std::isfinite(bandValue))
                        {
                            ASSERT_LE(got.distance2, bandValue) << i;
                        }
                        if (std::sqrt(truth[i]) < band)
                        {
                            ASSERT_NEAR(std::sqrt(got.distance2), expected, Tolerance) << i;
                        }
                        if (got.triangle < 0)
                        {
                            ASSERT_EQ(fill, BandFill::None) << i;
                            ASSERT_EQ(got.distance2, INFINITY) << i;
                            unreached++;
                            continue;
                        }
                        const auto& t = triangles[static_cast<std::size_t>(got.triangle)];
                        const unsigned int x = i % n, y = (i / n) % n, z = static_cast<unsigned int>(i / (n * n));
                        const Vec3 p = V((x + 0.5) / n, (y + 0.5) / n, (z + 0.5) / n);
                        ASSERT_NEAR(std::sqrt(got.distance2), std::sqrt(TriangleDistance2(p, t[0], t[1], t[2])),
                                    Tolerance)
                            << i;
                        ASSERT_GE(std::sqrt(got.distance2), expected - Tolerance) << i;
                    }
                    // Radius 0 on 16^3 or more leaves voxels beyond the band.
                    if (fill == BandFill::None && radius == 0)
                    {
                        EXPECT_GT(unreached, 0u);
                    }
                }
            }
        }
}

TEST(BandFill, NearestIsAtLeastAsNearTheTruthAsTheSweepsBeyondTheBand)
{
    // The mean and the worst relative excess over the true distance at the voxels that the band
    // leaves, for both fills on the same grids.
    for (const MeshCase& c : Meshes())
        for (const int depth : {5, 6})
        {
            SCOPED_TRACE(testing::Message() << c.name << " depth " << depth);
            const int radius = 1;
            const unsigned int n = 1u << depth;
            const auto truth = BruteForceMeshDistance2(UnitCubeTriangles(c.mesh.Complex(), c.scale), n);
            const auto none = Nearest(c.mesh, FillOptions(depth, radius, c.scale, BandFill::None));
            struct Excess
            {
                double mean = 0, worst = 0;
            };
            const auto excess = [&](BandFill fill)
            {
                const auto result = Nearest(c.mesh, FillOptions(depth, radius, c.scale, fill));
                Excess out;
                std::size_t count = 0;
                for (std::size_t i = 0; i < truth.size(); i++)
                    if (none[i].triangle < 0)
                    {
                        const double e = (std::sqrt(result[i].distance2) - std::sqrt(truth[i])) / std::sqrt(truth[i]);
                        out.mean += e;
                        out.worst = std::max(out.worst, e);
                        count++;
                    }
                out.mean /= static_cast<double>(std::max<std::size_t>(count, 1));
                return out;
            };
            const Excess nearest = excess(BandFill::Nearest), sweeps = excess(BandFill::Sweeps);
            EXPECT_LE(nearest.mean, sweeps.mean);
            EXPECT_LE(nearest.worst, sweeps.worst);
        }
}

TEST(BandFill, SameGridForAnyWorkerCount)
{
    for (const MeshCase& c : Meshes())
        for (const BandFill fill : {BandFill::Nearest, BandFill::None})
        {
            SCOPED_TRACE(testing::Message() << c.name << " " << BandFillName(fill));
            const MeshGridOptions options = FillOptions(5, 1, c.scale, fill);
            const auto one = WithThreads(1, [&] { return NearestOnTheCallersTeam(c.mesh, options); });
            for (const int threads : {3, 4 * omp_get_num_procs()})
            {
                const auto many = WithThreads(threads, [&] { return NearestOnTheCallersTeam(c.mesh, options); });
                EXPECT_TRUE(SameBytes(one, many)) << threads << " threads";
            }
        }
}

TEST(BandFill, TheNearestSeedAndThePlaneSweepsEachCarryASingleTriangleEverywhereOnUnequalSides)
{
    // One voxel knows its triangle, on voxels of unequal sides: the feature transform's nearest
    // seed and one round of the plane sweeps each bring it to every other voxel, at the voxel's
    // own exact distance. A grid without any triangle is left as it is.
    const std::array<unsigned int, 3> res = {7, 5, 4};
    const std::array<double, 3> spacing = {0.1, 0.15, 0.3};
    Simplex<double, 3, 2> triangle;
    triangle[0] = V(0.1, 0.2, 0.3), triangle[1] = V(0.5, 0.1, 0.6), triangle[2] = V(0.2, 0.7, 0.2);
    const std::vector<CompactTriangle> records = {CompactTriangle::Of(TriangleKey(triangle))};
    TestMesh mesh;
    mesh.Add(triangle[0], triangle[1], triangle[2]);
    const MeshAdjacency adjacency = MeshAdjacency::Of(mesh.Complex());
    const std::size_t count = std::size_t(res[0]) * res[1] * res[2];
    const struct
    {
        const char* name;
        std::function<void(NearestTriangle*)> fill;
    } fills[] = {
        {"nearest seed",
         [&](NearestTriangle* grid) { FillFromNearestBandVoxels(grid, res, spacing, records.data(), adjacency, 0.0); }},
        {"plane sweeps", [&](NearestTriangle* grid) { FillByPlaneSweeps(grid, res, spacing, records.data()); }},
    };
    for (const auto& f : fills)
        for (const std::size_t seed : {std::size_t(0), count - 1, std::size_t(61)})
        {
            SCOPED_TRACE(testing::Message() << f.name << " seed " << seed);
            std::vector<NearestTriangle> grid(count, NearestTriangle::None());
            grid[seed] = {0.0, 0};
            WithThreads(2,
                        [&]
                        {
                            f.fill(grid.data());
                            return 0;
                        });
            for (std::size_t i = 0; i < count; i++)
            {
                if (i == seed) continue;
                const Vec3 q = V((i % 7 + 0.5) * 0.1, ((i / 7) % 5 + 0.5) * 0.15, (i / 35 + 0.5) * 0.3);
                ASSERT_EQ(grid[i].triangle, 0) << i;
                ASSERT_NEAR(grid[i].distance2, TriangleDistance2(q, triangle[0], triangle[1], triangle[2]), 1e-15) << i;
            }
            std::vector<NearestTriangle> empty(count, NearestTriangle::None());
            WithThreads(2,
                        [&]
                        {
                            f.fill(empty.data());
                            return 0;
                        });
            for (const NearestTriangle& voxel : empty) ASSERT_EQ(voxel.triangle, -1);
        }
}

TEST(BandFill, ThePlaneSweepsGiveWhatTheyGiveWithEveryOfferMade)
{
    // The sweeps skip the offers of voxels unchanged since the same sweep of the round before.
    // Against every offer made, in the order the sweeps define: each of PlaneSweepRounds rounds
    // sweeps the slices of fixed z (rows along y) and then the planes of fixed y (rows along z),
    // each plane forward then backward over its rows; a row first takes the row before it, then
    // its left and then its right neighbours. A few seeds of random triangles among many, on
    // unequal sides, so that later rounds still change voxels.
    const std::array<unsigned int, 3> res = {9, 7, 6};
    const std::array<double, 3> spacing = {0.1, 0.13, 0.2};
    const std::int64_t n0 = res[0], n1 = res[1], n2 = res[2];
    std::mt19937 random(23);
    std::uniform_real_distribution<double> unit(-0.2, 1.4);
    std::vector<CompactTriangle> records;
    for (int t = 0; t < 60; t++)
    {
        Simplex<double, 3, 2> triangle;
        for (int c = 0; c < 3; c++) triangle[c] = V(unit(random), unit(random), unit(random));
        records.push_back(CompactTriangle::Of(TriangleKey(triangle)));
    }
    const auto centre = [&](std::int64_t x, std::int64_t y, std::int64_t z) {
        return Point<double, 3>{{CellCentre(x, spacing[0]), CellCentre(y, spacing[1]), CellCentre(z, spacing[2])}};
    };
    std::vector<NearestTriangle> start(static_cast<std::size_t>(n0 * n1 * n2), NearestTriangle::None());
    for (int s = 0; s < 12; s++)
    {
        const std::int64_t i = std::uniform_int_distribution<std::int64_t>(0, n0 * n1 * n2 - 1)(random);
        const int t = std::uniform_int_distribution<int>(0, 59)(random);
        start[static_cast<std::size_t>(i)] = {records[t].Distance2(centre(i % n0, i / n0 % n1, i / n0 / n1)), t};
    }

    std::vector<NearestTriangle> expected = start;
    int laterChanges = 0, round = 0;
    const auto offer = [&](std::int64_t from, std::int64_t to)
    {
        const NearestTriangle source = expected[static_cast<std::size_t>(from)];
        NearestTriangle& target = expected[static_cast<std::size_t>(to)];
        if (source.triangle < 0) return;
        const double d2 = records[source.triangle].Distance2(centre(to % n0, to / n0 % n1, to / n0 / n1));
        if (target.distance2 > d2)
        {
            target = {d2, source.triangle};
            laterChanges += round > 0;
        }
    };
    // Row r of a plane: its first voxel, rows along y in a slice (axis 1) or along z (axis 2).
    const auto sweep = [&](int axis, std::int64_t k)
    {
        const std::int64_t rows = axis == 1 ? n1 : n2, stride = axis == 1 ? n0 : n0 * n1;
        const std::int64_t first = axis == 1 ? k * n0 * n1 : k * n0;
        const auto transfer = [&](std::int64_t to, std::int64_t from)
        {
            const std::int64_t row = first + to * stride, source = first + from * stride;
            for (std::int64_t x = 0; x < n0; x++) offer(source + x, row + x);
            for (std::int64_t x = 1; x < n0; x++) offer(row + x - 1, row + x);
            for (std::int64_t x = n0 - 2; x >= 0; x--) offer(row + x + 1, row + x);
        };
        for (std::int64_t i = 1; i < rows; i++) transfer(i, i - 1);
        for (std::int64_t i = rows - 2; i >= 0; i--) transfer(i, i + 1);
    };
    for (round = 0; round < PlaneSweepRounds; round++)
    {
        for (std::int64_t z = 0; z < n2; z++) sweep(1, z);
        for (std::int64_t y = 0; y < n1; y++) sweep(2, y);
    }
    ASSERT_GT(laterChanges, 0) << "the later rounds should change voxels for this case to test their offers";

    for (const int threads : {1, 3})
    {
        std::vector<NearestTriangle> grid = start;
        WithThreads(threads,
                    [&]
                    {
                        FillByPlaneSweeps(grid.data(), res, spacing, records.data());
                        return 0;
                    });
        EXPECT_TRUE(SameBytes(grid, expected)) << threads << " threads";
    }
}

TEST(BandFill, OnlyAFillThatRunsReportsItsStage)
{
    const TestMesh mesh = RandomTriangles(4, 3);
    for (const BandFill fill : Fills)
    {
        SCOPED_TRACE(BandFillName(fill));
        QuorTest::RecordingReport report;
        WithThreads(2,
                    [&]
                    {
                        (void)NearestTriangles(mesh.Complex(), FillOptions(4, 1, 2.0, fill), report);
                        return 0;
                    });
        std::vector<std::string> labels = {"Rasterized: ", "Set keys: ", "Computed initial distances: "};
        std::vector<std::string> meters = {"Rasterizing", "Computing initial distances"};
        if (fill != BandFill::None)
        {
            labels.push_back("Propagated distances: ");
            meters.push_back("Propagating distances");
        }
        if (fill == BandFill::Nearest) meters.push_back("Walking the mesh");
        EXPECT_EQ(report.labels(), labels);
        EXPECT_EQ(report.meters, meters);
    }
}

TEST(BandFill, AnErrorInTheNearestFillComesOutOnceEveryWorkerHasStopped)
{
    const TestMesh mesh = RandomTriangles(300, 12);
    for (const char* meter : {"Propagating distances", "Walking the mesh"})
        for (const int threads : {1, 3, 4 * omp_get_num_procs()})
        {
            SCOPED_TRACE(testing::Message() << meter << " threads " << threads);
            FailingMeterReport report(meter);
            const bool thrown = WithThreads(
                threads,
                [&]
                {
                    try
                    {
                        (void)NearestTriangles(mesh.Complex(), FillOptions(5, 1, 1.5, BandFill::Nearest), report);
                    }
                    catch (const std::runtime_error& e)
                    {
                        return std::string(e.what()) == "meter failed";
                    }
                    return false;
                });
            EXPECT_TRUE(thrown);
        }
}

TEST(BandFill, SignedNoneGivesTheVoxelsBeyondTheBandTheSignOfTheFilledRun)
{
    // Closed (region by region) and open (voxel by voxel): an infinite voxel is -infinity inside
    // and +infinity outside, as the sign of the same voxel with the sweeps says; finite voxels
    // are the same bits as with the sweeps wherever the band holds them.
    TestMesh open = Octahedron();
    open.triangles.resize(open.triangles.size() - 4);
    const struct
    {
        const char* name;
        TestMesh mesh;
        bool closed;
    } cases[] = {{"closed", Octahedron(), true}, {"open", open, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        MeshGridOptions options = FillOptions(5, 1, 1.5, BandFill::None);
        options.signedDistances = true;
        options.closedMesh = c.closed;
        options.threads = 2;
        const MeshDistances none = GetMeshEDT(c.mesh.Complex(), options);
        options.fill = BandFill::Sweeps;
        const MeshDistances swept = GetMeshEDT(c.mesh.Complex(), options);
        std::size_t inside = 0, outside = 0;
        for (std::size_t i = 0; i < none.distances.sampleCount(); i++)
        {
            const float a = none.distances.samples()[i], b = swept.distances.samples()[i];
            ASSERT_EQ(std::signbit(a), std::signbit(b)) << i;
            if (std::isinf(a))
                (a < 0 ? inside : outside)++;
            else
                ASSERT_LE(std::abs(b), std::abs(a)) << i;
        }
        EXPECT_GT(inside, 0u);
        EXPECT_GT(outside, 0u);
    }
}
