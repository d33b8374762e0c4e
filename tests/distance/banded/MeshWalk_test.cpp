// The walk over the mesh that ends the nearest fill: from any triangle of a convex mesh, a voxel
// outside it walks to its true distance (the distance restricted to a convex surface has no
// other local minimum there); voxels whose neighbours all hold their triangle, and those within
// the seed limit, stay; and the result is the same for any worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include <omp.h>

#include "lib/distance/banded/MeshWalk.h"
#include "lib/mesh/GridFrames.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/support/WorkerThreads.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    // An octahedron subdivided three times onto the sphere about c of radius r: 512 triangles,
    // as a soup.
    TestMesh SphereMesh(const Vec3& c, double r)
    {
        TestMesh mesh;
        for (const auto& t : QuorTest::Sphere(c, r, 3)) mesh.Add(t[0], t[1], t[2]);
        return mesh;
    }

    struct Case
    {
        std::array<unsigned int, 3> res{{14, 12, 10}};
        std::array<double, 3> spacing{{0.1, 0.12, 0.15}};
        Vec3 centre = V(0.7, 0.72, 0.75);
        double radius = 0.3;
        TestMesh mesh = SphereMesh(centre, radius);
        std::vector<CompactTriangle> records;
        MeshAdjacency adjacency;

        Case()
        {
            for (std::size_t t = 0; t < mesh.triangles.size(); t++)
                records.push_back(CompactTriangle::Of(TriangleKey(mesh.Complex()[t])));
            adjacency = MeshAdjacency::Of(mesh.Complex());
        }
        std::size_t count() const { return std::size_t(res[0]) * res[1] * res[2]; }
        Vec3 centreOf(std::size_t i) const
        {
            return V(CellCentre(static_cast<std::int64_t>(i % res[0]), spacing[0]),
                     CellCentre(static_cast<std::int64_t>(i / res[0] % res[1]), spacing[1]),
                     CellCentre(static_cast<std::int64_t>(i / res[0] / res[1]), spacing[2]));
        }
        // Every voxel holding one of two triangles on opposite sides of the sphere, alternating,
        // so that every voxel has neighbours holding another triangle.
        std::vector<NearestTriangle> start() const
        {
            std::vector<NearestTriangle> grid(count());
            for (std::size_t i = 0; i < count(); i++)
            {
                const int t = (i % res[0] + i / res[0] % res[1] + i / res[0] / res[1]) % 2 == 0 ? 0 : 300;
                grid[i] = {records[static_cast<std::size_t>(t)].Distance2(centreOf(i)), t};
            }
            return grid;
        }
        std::vector<NearestTriangle> walked(std::vector<NearestTriangle> grid, double seedLimit2, int threads) const
        {
            WithThreads(threads,
                        [&]
                        {
                            WalkOverMesh(grid.data(), res, spacing, records.data(), adjacency, seedLimit2);
                            return 0;
                        });
            return grid;
        }
    };
} // namespace

TEST(MeshWalk, EveryVoxelOutsideAConvexMeshWalksToItsTrueDistance)
{
    const Case c;
    const auto start = c.start();
    const auto grid = c.walked(start, 0.0, 3);
    std::size_t outside = 0;
    for (std::size_t i = 0; i < c.count(); i++)
    {
        const Vec3 q = c.centreOf(i);
        double truth = INFINITY;
        for (const auto& t : c.mesh.triangles)
            truth = std::min(truth,
                             TriangleDistance2(q, c.mesh.vertices[t[0]], c.mesh.vertices[t[1]], c.mesh.vertices[t[2]]));
        // A walk only ever moves to a strictly nearer triangle, at that triangle's own distance.
        // Copies: the samples' fields are packed.
        const double got = grid[i].distance2, before = start[i].distance2;
        ASSERT_LE(got, before) << i;
        ASSERT_EQ(got, c.records[static_cast<std::size_t>(grid[i].triangle)].Distance2(q)) << i;
        // Off the sphere's outermost layer of faces: the mesh is a polyhedron inside the sphere.
        if (std::sqrt(Square(q - c.centre)) > c.radius * 1.01)
        {
            ASSERT_NEAR(std::sqrt(got), std::sqrt(truth), 1e-12) << i;
            outside++;
        }
    }
    EXPECT_GT(outside, c.count() / 2);
}

TEST(MeshWalk, OnlyVoxelsBeyondTheSeedLimitWithANeighbourHoldingAnotherTriangleWalk)
{
    const Case c;
    // One triangle everywhere: no voxel walks, however far its triangle is.
    std::vector<NearestTriangle> same(c.count());
    for (std::size_t i = 0; i < c.count(); i++) same[i] = {c.records[0].Distance2(c.centreOf(i)), 0};
    const auto unchanged = c.walked(same, 0.0, 3);
    EXPECT_EQ(std::memcmp(unchanged.data(), same.data(), same.size() * sizeof(NearestTriangle)), 0);
    // The alternating start with a seed limit above some distances: those voxels keep theirs.
    const auto start = c.start();
    const double limit2 = 0.1 * 0.1;
    const auto grid = c.walked(start, limit2, 3);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < c.count(); i++)
        if (start[i].distance2 <= limit2)
        {
            ASSERT_EQ(grid[i].triangle, start[i].triangle) << i;
            kept++;
        }
    EXPECT_GT(kept, 0u);
}

TEST(MeshWalk, SameGridForAnyWorkerCount)
{
    const Case c;
    const auto one = c.walked(c.start(), 0.0, 1);
    for (const int threads : {3, 4 * omp_get_num_procs()})
    {
        const auto many = c.walked(c.start(), 0.0, threads);
        EXPECT_EQ(std::memcmp(one.data(), many.data(), one.size() * sizeof(NearestTriangle)), 0) << threads;
    }
}

TEST(MeshWalk, ATriangleSharingOnlyACornerIsTriedWhereTheNearestPointIsInsideAFace)
{
    // Voxel 0 (centre (0.5, 0.5, 0.5)) holds t, one unit below it with the foot of the
    // perpendicular inside: nothing across an edge or corner of t is nearer there. Triangle u
    // shares only corner A with t and rises to within 0.4 of the voxel.
    const Vec3 a = V(-0.5, -0.5, -0.5);
    TestMesh mesh;
    mesh.Add(a, V(1.5, -0.5, -0.5), V(0.5, 1.5, -0.5));
    mesh.Add(a, V(0.3, 0.5, 0.2), V(0.5, 0.3, 0.2));
    std::vector<CompactTriangle> records;
    for (std::size_t t = 0; t < 2; t++) records.push_back(CompactTriangle::Of(TriangleKey(mesh.Complex()[t])));
    const MeshAdjacency adjacency = MeshAdjacency::Of(mesh.Complex());
    const Vec3 q = V(0.5, 0.5, 0.5);
    ASSERT_NEAR(records[0].Distance2(q), 1.0, 1e-15);
    // Voxel 1 holds u, so voxel 0 has a neighbour holding another triangle.
    std::vector<NearestTriangle> grid = {{records[0].Distance2(q), 0}, {records[1].Distance2(V(1.5, 0.5, 0.5)), 1}};
    WalkOverMesh(grid.data(), {2, 1, 1}, {1.0, 1.0, 1.0}, records.data(), adjacency, 0.0);
    EXPECT_EQ(grid[0].triangle, 1);
    const double got = grid[0].distance2; // a copy: the field is packed
    EXPECT_NEAR(got, TriangleDistance2(q, a, V(0.3, 0.5, 0.2), V(0.5, 0.3, 0.2)), 1e-15);
}

TEST(MeshWalk, TheWalkGoesRoundAVertexOnlyWhereFewTrianglesMeet)
{
    // A low cone of n triangles round its apex; voxel 0 (centre (0.5, 0.5, 0.5)) lies off the
    // middle of the face opposite triangle 0, which it holds, and whose nearest point to it is the
    // apex. With a fan the walk goes round, it reaches its true distance; round an apex of more
    // than MaxWalkedFan triangles it does not go, and keeps triangle 0.
    for (const unsigned int n : {16u, static_cast<unsigned int>(MaxWalkedFan) + 16u})
    {
        SCOPED_TRACE(n);
        const Vec3 apex = V(0, 0, 0.3);
        const auto rim = [&](unsigned int i)
        { return V(std::cos(6.283185307179586 * i / n), std::sin(6.283185307179586 * i / n), 0); };
        const Vec3 c = (apex + rim(n / 2) + rim(n / 2 + 1)) * (1.0 / 3);
        const Vec3 normal = Cross(rim(n / 2) - apex, rim(n / 2 + 1) - apex);
        const Vec3 q = V(0.5, 0.5, 0.5), shift = q - (c + normal * (0.5 / std::sqrt(Square(normal))));
        TestMesh mesh;
        for (unsigned int i = 0; i < n; i++) mesh.Add(apex + shift, rim(i) + shift, rim(i + 1) + shift);
        std::vector<CompactTriangle> records;
        for (unsigned int t = 0; t < n; t++) records.push_back(CompactTriangle::Of(TriangleKey(mesh.Complex()[t])));
        const MeshAdjacency adjacency = MeshAdjacency::Of(mesh.Complex());
        double truth = INFINITY;
        for (const auto& t : mesh.triangles)
            truth =
                std::min(truth, TriangleDistance2(q, mesh.vertices[t[0]], mesh.vertices[t[1]], mesh.vertices[t[2]]));
        const double held = records[0].Distance2(q);
        ASSERT_NEAR(held, SquareDistance(q, apex + shift), 1e-15);
        ASSERT_GT(held, truth * 1.1);

        std::vector<NearestTriangle> grid = {{held, 0}, {records[1].Distance2(V(1.5, 0.5, 0.5)), 1}};
        WalkOverMesh(grid.data(), {2, 1, 1}, {1.0, 1.0, 1.0}, records.data(), adjacency, 0.0);
        const double got = grid[0].distance2; // a copy: the field is packed
        if (n <= MaxWalkedFan)
        {
            EXPECT_NEAR(got, truth, 1e-12);
        }
        else
        {
            EXPECT_EQ(grid[0].triangle, 0);
            EXPECT_EQ(got, held);
        }
    }
}
