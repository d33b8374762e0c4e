// GetMeshEDT on grids of chosen voxel sizes (MeshGridOptions::voxelGrid): box-shaped grids of
// equal and unequal voxel sides against brute force in model space, computed here from the mesh
// alone: distances to the triangles for the banded path, the EDT of the voxels the surface
// touches (found by clipping each triangle to each voxel box) for the exact path, and the
// winding number at voxel centres for the sign.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "lib/distance/MeshEDT.h"
#include "lib/mesh/MeshClosure.h"
#include "tests/distance/DistanceTestSupport.h"
#include "tests/distance/SpacedBruteForce.h"
#include "tests/mesh/MeshTestSupport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    using Spacing = std::array<double, 3>;

    MeshGridOptions VoxelOptions(const Spacing& spacing, int pad, int radius)
    {
        MeshGridOptions options;
        options.voxelGrid = true;
        options.voxelSize = spacing;
        options.pad = pad;
        options.radius = radius;
        return options;
    }

    // The grid laid out from the mesh's bounds: ceil(extent / h) voxels (at least 1) and the pad
    // on both sides, the mesh's box centred in the grid's.
    struct ExpectedGrid
    {
        Res res;
        Vec3 origin;
        Spacing spacing;

        ExpectedGrid(const TestMesh& mesh, const Spacing& h, int pad) : spacing(h)
        {
            Vec3 lo = mesh.vertices[0], hi = mesh.vertices[0];
            for (const Vec3& v : mesh.vertices)
                for (unsigned int a = 0; a < 3; a++) lo[a] = std::min(lo[a], v[a]), hi[a] = std::max(hi[a], v[a]);
            for (unsigned int a = 0; a < 3; a++)
            {
                res[a] = static_cast<unsigned int>(std::max(std::ceil((hi[a] - lo[a]) / h[a]), 1.0)) + 2 * pad;
                origin[a] = (lo[a] + hi[a]) / 2 - res[a] * h[a] / 2;
            }
        }
        std::size_t count() const { return std::size_t(res[0]) * res[1] * res[2]; }
        std::size_t index(unsigned int x, unsigned int y, unsigned int z) const
        {
            return (std::size_t(z) * res[1] + y) * res[0] + x;
        }
        Vec3 corner(unsigned int x, unsigned int y, unsigned int z) const
        {
            return V(origin[0] + x * spacing[0], origin[1] + y * spacing[1], origin[2] + z * spacing[2]);
        }
        Vec3 centre(unsigned int x, unsigned int y, unsigned int z) const
        {
            return V(origin[0] + (x + 0.5) * spacing[0], origin[1] + (y + 0.5) * spacing[1],
                     origin[2] + (z + 0.5) * spacing[2]);
        }
    };

    // The octahedron with shared corners (closed and facing out), stretched so that its axes
    // differ; `drop` faces left out from the end make it open. The grid is centred on the mesh's
    // box, so voxel centres sit at multiples of half a voxel from the octahedron's centre; its
    // half axes are off such multiples, so that no voxel centre lies on its surface.
    TestMesh StretchedOctahedron(int drop)
    {
        TestMesh mesh;
        const double s[3] = {1.013, 0.617, 0.4533};
        const Vec3 p[6] = {V(1, 0, 0), V(-1, 0, 0), V(0, 1, 0), V(0, -1, 0), V(0, 0, 1), V(0, 0, -1)};
        for (const Vec3& c : p) mesh.vertices.push_back(V(0.1 + c[0] * s[0], 0.2 + c[1] * s[1], -0.1 + c[2] * s[2]));
        const int faces[8][3] = {{0, 2, 4}, {2, 1, 4}, {1, 3, 4}, {3, 0, 4},
                                 {2, 0, 5}, {1, 2, 5}, {3, 1, 5}, {0, 3, 5}};
        for (int f = 0; f < 8 - drop; f++)
            mesh.triangles.push_back(Quor::SimplexIndex<2, int>{{faces[f][0], faces[f][1], faces[f][2]}});
        return mesh;
    }

    Vec3 Corner(const TestMesh& mesh, std::size_t t, unsigned int k)
    {
        return mesh.vertices[static_cast<std::size_t>(mesh.triangles[t][k])];
    }

    // Sum of the triangles' solid angles seen from p over 4 pi (the formula of Van Oosterom and
    // Strackee).
    double WindingNumber(const TestMesh& mesh, const Vec3& p)
    {
        double sum = 0;
        for (std::size_t t = 0; t < mesh.triangles.size(); t++)
        {
            const Vec3 a = Corner(mesh, t, 0) - p, b = Corner(mesh, t, 1) - p, c = Corner(mesh, t, 2) - p;
            const double la = std::sqrt(Square(a)), lb = std::sqrt(Square(b)), lc = std::sqrt(Square(c));
            const double det = Dot(a, Cross(b, c));
            const double den = la * lb * lc + Dot(a, b) * lc + Dot(a, c) * lb + Dot(b, c) * la;
            sum += 2 * std::atan2(det, den);
        }
        return sum / (4 * M_PI);
    }

    double NearestTriangle2(const TestMesh& mesh, const Vec3& p)
    {
        double best = INFINITY;
        for (std::size_t t = 0; t < mesh.triangles.size(); t++)
            best = std::min(best, TriangleDistance2(p, Corner(mesh, t, 0), Corner(mesh, t, 1), Corner(mesh, t, 2)));
        return best;
    }

    // The voxels whose closed box holds a part of positive area of some triangle; `ambiguous`
    // counts the overlaps so small that rounding could decide them either way.
    std::vector<unsigned char> TouchedVoxels(const TestMesh& mesh, const ExpectedGrid& grid, int& ambiguous)
    {
        std::vector<unsigned char> touched(grid.count(), 0);
        ambiguous = 0;
        for (unsigned int z = 0; z < grid.res[2]; z++)
            for (unsigned int y = 0; y < grid.res[1]; y++)
                for (unsigned int x = 0; x < grid.res[0]; x++)
                    for (std::size_t t = 0; t < mesh.triangles.size(); t++)
                    {
                        const double area = QuorTest::ClippedArea(
                            QuorTest::T(Corner(mesh, t, 0), Corner(mesh, t, 1), Corner(mesh, t, 2)),
                            grid.corner(x, y, z), grid.corner(x + 1, y + 1, z + 1));
                        if (area > 0 && area < 1e-12) ambiguous++;
                        if (area > 0) touched[grid.index(x, y, z)] = 1;
                    }
        return touched;
    }

    void ExpectTransformToCentres(const MeshDistances& result, const ExpectedGrid& grid)
    {
        for (unsigned int a = 0; a < 3; a++)
        {
            EXPECT_EQ(result.gridToModel(a, a), static_cast<float>(grid.spacing[a]));
            EXPECT_NEAR(result.gridToModel(a, 3), grid.centre(0, 0, 0)[a], 1e-6);
            for (unsigned int b = 0; b < 3; b++)
            {
                if (b != a)
                {
                    EXPECT_EQ(result.gridToModel(a, b), 0.0f);
                }
            }
        }
    }
} // namespace

TEST(MeshEDTVoxel, BandedPathMatchesModelSpaceDistancesWithinTheBand)
{
    const TestMesh mesh = RandomTriangles(10, 7);
    const struct
    {
        Spacing spacing;
        int pad, radius;
    } cases[] = {
        {{0.1, 0.1, 0.1}, 2, 2}, {{0.13, 0.07, 0.05}, 1, 2}, {{0.05, 0.21, 0.09}, 3, 1},
        {{0.3, 0.3, 0.3}, 0, 0}, {{0.08, 0.08, 0.3}, 2, 3},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.spacing[0]) + " " + std::to_string(c.spacing[1]) + " " +
                     std::to_string(c.spacing[2]) + " radius " + std::to_string(c.radius));
        const ExpectedGrid grid(mesh, c.spacing, c.pad);
        const MeshDistances result = GetMeshEDT(mesh.Complex(), VoxelOptions(c.spacing, c.pad, c.radius));
        ASSERT_EQ(result.distances.res, grid.res);
        ExpectTransformToCentres(result, grid);
        // A voxel whose nearest surface point lies within the search box finds its triangle there.
        const double band = (c.radius + 0.5) * std::min({c.spacing[0], c.spacing[1], c.spacing[2]});
        std::size_t inBand = 0;
        for (unsigned int z = 0; z < grid.res[2]; z++)
            for (unsigned int y = 0; y < grid.res[1]; y++)
                for (unsigned int x = 0; x < grid.res[0]; x++)
                {
                    const double truth = std::sqrt(NearestTriangle2(mesh, grid.centre(x, y, z)));
                    const float value = result.distances.samples()[grid.index(x, y, z)];
                    if (truth < band * (1 - 1e-9))
                    {
                        inBand++;
                        ASSERT_NEAR(value, truth, 1.2e-7 * truth + 1e-12) << x << " " << y << " " << z;
                    }
                    else
                    {
                        ASSERT_GE(value, truth * (1 - 1e-6)) << x << " " << y << " " << z;
                    }
                }
        EXPECT_GT(inBand, 10u);
    }
}

TEST(MeshEDTVoxel, ExactPathIsTheEDTOfTheTouchedVoxelsInModelUnits)
{
    const struct
    {
        unsigned int seed;
        double h;
        int pad;
    } cases[] = {{3, 0.1, 3}, {5, 0.0731, 1}, {11, 0.17, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("seed " + std::to_string(c.seed) + " h " + std::to_string(c.h));
        const TestMesh mesh = RandomTriangles(6, c.seed);
        const Spacing spacing = {c.h, c.h, c.h};
        const ExpectedGrid grid(mesh, spacing, c.pad);
        int ambiguous = 0;
        const std::vector<unsigned char> touched = TouchedVoxels(mesh, grid, ambiguous);
        ASSERT_EQ(ambiguous, 0) << "the fixture has a near tie";
        const std::vector<std::uint32_t> squares = BruteForceSquaredEDT(grid.res, touched);
        const MeshDistances result = GetMeshEDT(mesh.Complex(), VoxelOptions(spacing, c.pad, -1));
        ASSERT_EQ(result.distances.res, grid.res);
        ExpectTransformToCentres(result, grid);
        for (std::size_t i = 0; i < grid.count(); i++)
            ASSERT_EQ(result.distances.samples()[i], static_cast<float>(std::sqrt(double(squares[i])) * c.h)) << i;
    }
}

// Unequal sides weigh the axes: the reference is every voxel against every touched voxel, in
// model units.
TEST(MeshEDTVoxel, ExactPathWithUnequalSidesIsTheWeightedEDTOfTheTouchedVoxels)
{
    const struct
    {
        unsigned int seed;
        Spacing spacing;
        int pad;
    } cases[] = {{3, {0.1, 0.1, 0.2}, 2}, {5, {0.13, 0.07, 0.05}, 1}, {7, {0.05, 0.21, 0.09}, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE("seed " + std::to_string(c.seed));
        const TestMesh mesh = RandomTriangles(6, c.seed);
        const ExpectedGrid grid(mesh, c.spacing, c.pad);
        int ambiguous = 0;
        const std::vector<unsigned char> touched = TouchedVoxels(mesh, grid, ambiguous);
        ASSERT_EQ(ambiguous, 0) << "the fixture has a near tie";
        std::vector<SpacedTest::Seed> seeds;
        for (unsigned int z = 0; z < grid.res[2]; z++)
            for (unsigned int y = 0; y < grid.res[1]; y++)
                for (unsigned int x = 0; x < grid.res[0]; x++)
                    if (touched[grid.index(x, y, z)]) seeds.push_back({x, y, z});
        ASSERT_FALSE(seeds.empty());
        const MeshDistances result = GetMeshEDT(mesh.Complex(), VoxelOptions(c.spacing, c.pad, -1));
        ASSERT_EQ(result.distances.res, grid.res);
        ExpectTransformToCentres(result, grid);
        const std::vector<float> values(result.distances.samples(), result.distances.samples() + grid.count());
        int nearTies = 0;
        EXPECT_TRUE(SpacedTest::MatchesBruteForce(grid.res, seeds, c.spacing, values, nearTies));
    }
}

TEST(MeshEDTVoxel, SignFollowsTheModelSpaceWindingNumber)
{
    const struct
    {
        const char* name;
        int drop; // faces left out: 0 closed, 1 open
        Spacing spacing;
        int radius;
    } cases[] = {
        {"closed exact", 0, {0.1, 0.1, 0.1}, -1},
        {"closed banded", 0, {0.1, 0.1, 0.1}, 1},
        {"closed anisotropic", 0, {0.13, 0.06, 0.09}, 2},
        {"open exact", 1, {0.09, 0.09, 0.09}, -1},
        {"open banded", 1, {0.09, 0.09, 0.09}, 1},
        {"open anisotropic", 1, {0.05, 0.15, 0.11}, 1},
        {"closed anisotropic exact", 0, {0.13, 0.06, 0.09}, -1},
        {"open anisotropic exact", 1, {0.05, 0.15, 0.11}, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const TestMesh mesh = StretchedOctahedron(c.drop);
        const ExpectedGrid grid(mesh, c.spacing, 2);
        MeshGridOptions options = VoxelOptions(c.spacing, 2, c.radius);
        const MeshDistances unsignedResult = GetMeshEDT(mesh.Complex(), options);
        options.signedDistances = true;
        options.closedMesh = GetMeshClosure(mesh.triangles).closed();
        ASSERT_EQ(options.closedMesh, c.drop == 0);
        const MeshDistances result = GetMeshEDT(mesh.Complex(), options);
        ASSERT_EQ(result.distances.res, grid.res);
        std::size_t inside = 0;
        for (unsigned int z = 0; z < grid.res[2]; z++)
            for (unsigned int y = 0; y < grid.res[1]; y++)
                for (unsigned int x = 0; x < grid.res[0]; x++)
                {
                    const std::size_t i = grid.index(x, y, z);
                    const float value = result.distances.samples()[i];
                    ASSERT_EQ(std::abs(value), unsignedResult.distances.samples()[i]) << i;
                    if (value == 0)
                    {
                        ASSERT_FALSE(std::signbit(value)) << i;
                        continue;
                    }
                    const double w = std::abs(WindingNumber(mesh, grid.centre(x, y, z)));
                    if (std::abs(w - 0.5) < 1e-3) continue;
                    ASSERT_EQ(std::signbit(value), w >= 0.5) << x << " " << y << " " << z << ": w " << w;
                    inside += w >= 0.5;
                }
        EXPECT_GT(inside, 50u);
    }
}
