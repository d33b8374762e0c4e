// GetMeshEDT's triangle of every voxel against brute force in double precision: on the banded
// path the named triangle lies at the voxel's distance; on the exact path it is the lowest of the
// triangles crossing the voxel's nearest surface voxel (the lowest linear index of equally near
// ones), found here by a separating-axis test of every triangle against every voxel.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lib/distance/MeshEDT.h"
#include "tests/distance/DistanceTestSupport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    // Whether triangle abc meets the box [lo, hi] in more than a point or an edge; the 13 axes of
    // the separating-axis test, a strict separation counting as apart.
    bool TriangleOverlapsBox(const std::array<Vec3, 3>& t, const Vec3& lo, const Vec3& hi)
    {
        // Moving the box centre to the origin makes the box's projection on any axis the symmetric
        // interval from -r to r.
        const Vec3 centre = (lo + hi) * 0.5, half = (hi - lo) * 0.5;
        const Vec3 v[3] = {t[0] - centre, t[1] - centre, t[2] - centre};
        // Compares the triangle's interval on the axis with the box's. Equality counts as apart,
        // so a triangle that merely touches a face does not overlap: with half a width of 0.5, a
        // triangle whose smallest x is 0.5 from the centre is apart along x.
        const auto apart = [&](const Vec3& axis)
        {
            const double p0 = Dot(v[0], axis), p1 = Dot(v[1], axis), p2 = Dot(v[2], axis);
            const double r = half[0] * std::abs(axis[0]) + half[1] * std::abs(axis[1]) + half[2] * std::abs(axis[2]);
            return std::min({p0, p1, p2}) >= r || std::max({p0, p1, p2}) <= -r;
        };
        const Vec3 e[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
        const Vec3 units[3] = {V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)};
        for (const Vec3& u : units)
        {
            if (apart(u)) return false;
            for (const Vec3& edge : e)
            {
                const Vec3 axis = Cross(u, edge);
                // An edge parallel to u gives a zero axis. All projections and r would then be 0,
                // and 0 >= 0 would report a separation that does not exist, so such an axis is
                // skipped.
                if (Square(axis) > 0 && apart(axis)) return false;
            }
        }
        // The last axis is the triangle's normal. For a triangle of zero area it is the zero
        // vector, which counts as apart, so such a triangle overlaps no box.
        return !apart(Cross(e[0], e[1]));
    }

    // For every voxel of the n^3 cube, the lowest triangle crossing the nearest surface voxel of
    // the lowest linear index, -1 without surface voxels; with the squared distances in voxels.
    void BruteForceExact(const std::vector<std::array<Vec3, 3>>& triangles, unsigned int n, std::vector<int>& named,
                         std::vector<std::int64_t>& squares)
    {
        // Works in two steps: first the lowest crossing triangle of each voxel, then for each
        // voxel a search through all voxels for the nearest one that has a triangle. The second
        // step takes n^6 comparisons, 16.8 million for n = 16, so n has to stay small.
        const std::size_t count = std::size_t(n) * n * n;
        std::vector<int> lowest(count, -1);
        // The triangles are tried in ascending order and the loop ends once one is found, so the
        // value kept is the lowest. Voxel (x, y, z) is the box from x / n to (x + 1) / n, and
        // likewise in y and z.
        for (unsigned int z = 0; z < n; z++)
            for (unsigned int y = 0; y < n; y++)
                for (unsigned int x = 0; x < n; x++)
                    for (std::size_t t = 0; t < triangles.size() && lowest[(std::size_t(z) * n + y) * n + x] < 0; t++)
                        if (TriangleOverlapsBox(triangles[t], V(double(x) / n, double(y) / n, double(z) / n),
                                                V(double(x + 1) / n, double(y + 1) / n, double(z + 1) / n)))
                            lowest[(std::size_t(z) * n + y) * n + x] = static_cast<int>(t);
        named.assign(count, -1);
        squares.assign(count, -1);
        for (std::size_t i = 0; i < count; i++)
        {
            // The coordinates are held as signed values so that the differences below may be
            // negative.
            const std::int64_t x = i % n, y = (i / n) % n, z = i / (std::size_t(n) * n);
            std::int64_t best = std::numeric_limits<std::int64_t>::max();
            for (std::size_t s = 0; s < count; s++)
            {
                if (lowest[s] < 0) continue;
                const std::int64_t dx = std::int64_t(s % n) - x, dy = std::int64_t((s / n) % n) - y,
                                   dz = std::int64_t(s / (std::size_t(n) * n)) - z;
                const std::int64_t d = dx * dx + dy * dy + dz * dz;
                if (d < best) // the first of equal ones is the lowest index
                {
                    best = d;
                    named[i] = lowest[s];
                }
            }
            // Without any surface voxel both outputs keep their -1, and the starting maximum never
            // gets out as a distance.
            if (named[i] >= 0) squares[i] = best;
        }
    }

    MeshDistances WithTriangles(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options)
    {
        MeshOutputs outputs;
        outputs.triangles = true;
        // Small grids: a few workers are plenty.
        MeshGridOptions few = options;
        // Only a count of 0 is replaced, so a test that sets its own number of threads gets that
        // number.
        if (few.threads == 0) few.threads = 2;
        return GetMeshEDT(mesh, few, Report::Silent(), outputs);
    }

    bool SameBytes(const RegularGrid<float, 3>& a, const RegularGrid<float, 3>& b)
    {
        // The sizes are compared first, as memcmp reads a.sampleCount() samples from both grids.
        // Comparing bytes is stricter than comparing floats: 0 and -0 differ.
        return a.res == b.res && std::memcmp(a.samples(), b.samples(), a.sampleCount() * sizeof(float)) == 0;
    }

    bool SameTriangles(const RegularGrid<int, 3>& a, const RegularGrid<int, 3>& b)
    {
        return a.res == b.res && std::memcmp(a.samples(), b.samples(), a.sampleCount() * sizeof(int)) == 0;
    }
} // namespace

TEST(MeshEDTTriangles, ExactPathNamesTheLowestTriangleOfTheNearestSurfaceVoxel)
{
    struct Case
    {
        TestMesh mesh;
        int depth;
    };
    const Case cases[] = {
        {RandomTriangles(6, 31), 3}, {RandomTriangles(12, 32), 4}, {Octahedron(), 4}, {RandomTriangles(3, 33), 3}};
    for (const Case& c : cases)
    {
        const auto mesh = c.mesh.Complex();
        const unsigned int n = 1u << c.depth;
        std::vector<int> named;
        std::vector<std::int64_t> squares;
        // The same 2.0 goes into Options below, so that the reference and the transform see the
        // mesh placed alike.
        BruteForceExact(UnitCubeTriangles(mesh, 2.0), n, named, squares);
        const MeshDistances out = WithTriangles(mesh, Options(c.depth, -1, 2.0));
        ASSERT_EQ(out.triangles.res, (Res{n, n, n}));
        for (std::size_t i = 0; i < out.triangles.sampleCount(); i++)
        {
            ASSERT_EQ(out.triangles[i], named[i]) << "voxel " << i << " of a " << n << "^3 grid";
            // The squares are whole numbers of voxels, so the root of the exact square, rounded to
            // float, can be compared without a tolerance.
            ASSERT_EQ(out.distances[i], static_cast<float>(std::sqrt(double(squares[i])))) << i;
        }
    }
}

TEST(MeshEDTTriangles, BandedPathNamesATriangleAtTheVoxelsDistanceAndMinusOneWhereUnreached)
{
    const TestMesh meshes[] = {RandomTriangles(8, 41), Octahedron()};
    for (const TestMesh& m : meshes)
        for (const int radius : {0, 2})
            for (const BandFill fill : {BandFill::Sweeps, BandFill::Nearest, BandFill::None})
            {
                const auto mesh = m.Complex();
                const std::vector<std::array<Vec3, 3>> triangles = UnitCubeTriangles(mesh, 2.0);
                MeshGridOptions options = Options(4, radius, 2.0);
                options.fill = fill;
                const MeshDistances out = WithTriangles(mesh, options);
                const unsigned int n = 16;
                std::size_t unreached = 0;
                for (std::size_t i = 0; i < out.triangles.sampleCount(); i++)
                {
                    const int t = out.triangles[i];
                    // An infinite distance marks a voxel that was not reached. It has no triangle
                    // to measure against, so the checks below are skipped for it.
                    if (std::isinf(out.distances[i]))
                    {
                        ASSERT_EQ(t, -1) << i;
                        unreached++;
                        continue;
                    }
                    ASSERT_GE(t, 0) << i;
                    // Both bounds are asserted before t is used as a subscript.
                    ASSERT_LT(t, static_cast<int>(triangles.size()));
                    // The voxel's centre in the unit cube: in the 16^3 grid, index 273 is voxel
                    // (1, 1, 1), with its centre at 1.5 / 16 = 0.09375 on each axis.
                    const Vec3 p = V((i % n + 0.5) / n, ((i / n) % n + 0.5) / n, (i / (n * n) + 0.5) / n);
                    const double d = std::sqrt(TriangleDistance2(p, triangles[t][0], triangles[t][1], triangles[t][2]));
                    // d is in units of the cube and d * n in voxels, as the grid returns it. The
                    // tolerance grows with the distance, to 1.1e-4 at 10 voxels. What is checked
                    // is that the named triangle lies at the returned distance, not that no other
                    // lies nearer.
                    ASSERT_NEAR(out.distances[i], d * n, 1e-5 * (1 + d * n)) << i;
                }
                // Only the narrow band leaves voxels unreached, and a radius-0 band surely does.
                if (fill != BandFill::None)
                {
                    EXPECT_EQ(unreached, 0u);
                }
                else if (radius == 0)
                {
                    EXPECT_GT(unreached, 0u);
                }
            }
}

TEST(MeshEDTTriangles, DistancesKeepTheirBitsAndTrianglesDoNotDependOnTheThreads)
{
    const TestMesh m = Octahedron();
    const auto mesh = m.Complex();
    MeshGridOptions spaced = Options(0, -1, 2.0);
    // With voxelGrid set, the grid follows from the voxel size and the padding, which here gives
    // voxels with three different edges.
    spaced.voxelGrid = true;
    spaced.voxelSize = {0.11, 0.13, 0.17};
    spaced.pad = 1;
    MeshGridOptions banded = Options(5, 2, 2.0);
    banded.fill = BandFill::Nearest;
    MeshGridOptions signedExact = Options(5, -1, 2.0);
    signedExact.signedDistances = true;
    signedExact.closedMesh = true;
    // Each case is taken by value because the loop changes its thread count.
    for (MeshGridOptions options : {Options(5, -1, 2.0), Options(5, 1, 2.0), banded, spaced, signedExact})
    {
        options.threads = 1;
        // Without the outputs argument no triangles are asked for, so their grid stays empty, and
        // the distances are the reference for both runs that do ask.
        const MeshDistances plain = GetMeshEDT(mesh, options);
        const MeshDistances one = WithTriangles(mesh, options);
        options.threads = 4;
        const MeshDistances four = WithTriangles(mesh, options);
        EXPECT_TRUE(plain.triangles.res == (Res{0, 0, 0}));
        EXPECT_TRUE(SameBytes(plain.distances, one.distances));
        EXPECT_TRUE(SameBytes(plain.distances, four.distances));
        EXPECT_TRUE(SameTriangles(one.triangles, four.triangles));
    }
}

TEST(MeshEDTTriangles, AnisotropicExactPathNamesATriangleThroughASurfaceVoxelAtTheDistance)
{
    const TestMesh m = RandomTriangles(5, 51);
    const auto mesh = m.Complex();
    MeshGridOptions options = Options(0, -1, 2.0);
    options.voxelGrid = true;
    options.voxelSize = {0.09, 0.12, 0.2};
    options.pad = 1;
    const MeshDistances out = WithTriangles(mesh, options);
    const Res r = out.triangles.res;
    // Voxel (i, j, k) of the box grid in model space, by the transform to its centre.
    const XForm<float, 4>& m2 = out.gridToModel;
    // Only the diagonal and the last column are used, the box grid being scaled and shifted but
    // not turned. The triangles below are therefore taken from the mesh as it is, in model space,
    // and not scaled to the unit cube.
    const auto centre = [&](double x, double y, double z)
    { return V(m2(0, 3) + x * m2(0, 0), m2(1, 3) + y * m2(1, 1), m2(2, 3) + z * m2(2, 2)); };
    const Vec3 h = V(m2(0, 0), m2(1, 1), m2(2, 2));
    std::vector<std::array<Vec3, 3>> triangles;
    for (std::size_t t = 0; t < mesh.size(); t++) triangles.push_back({mesh[t][0], mesh[t][1], mesh[t][2]});
    for (std::size_t i = 0; i < out.triangles.sampleCount(); i++)
    {
        const std::int64_t x = i % r[0], y = (i / r[0]) % r[1], z = i / (std::size_t(r[0]) * r[1]);
        const int t = out.triangles[i];
        ASSERT_GE(t, 0) << i;
        // Some voxel at the voxel's distance that the named triangle crosses (loosely, the
        // transform being in single precision).
        bool found = false;
        // Looks for a voxel that fits both the distance and the triangle, and stops at the first.
        // It does not demand the lowest triangle, because rounding can blur which voxels are
        // equally near.
        for (std::size_t s = 0; s < out.triangles.sampleCount() && !found; s++)
        {
            const std::int64_t sx = s % r[0], sy = (s / r[0]) % r[1], sz = s / (std::size_t(r[0]) * r[1]);
            // Multiplying by the voxel's edges gives distances in model units, the unit in which
            // this grid returns them.
            const double dx = (sx - x) * h[0], dy = (sy - y) * h[1], dz = (sz - z) * h[2];
            if (std::abs(std::sqrt(dx * dx + dy * dy + dz * dz) - out.distances[i]) > 1e-5) continue;
            // The half edges come to 0.500001 of a voxel, so the box is slightly larger than the
            // voxel and a triangle crossing right at a face is not lost to rounding.
            const Vec3 c = centre(sx, sy, sz), shrink = h * (0.5 + 1e-6);
            found = TriangleOverlapsBox(triangles[t], c - shrink, c + shrink);
        }
        ASSERT_TRUE(found) << "voxel " << i << ", triangle " << t;
    }
}

TEST(MeshEDTTriangles, NoSurfaceVoxelNamesNoTriangle)
{
    // A triangle of zero area files no piece anywhere.
    TestMesh m;
    // The three corners lie on one line, the diagonal of the cube.
    m.Add(V(0.2, 0.2, 0.2), V(0.5, 0.5, 0.5), V(0.8, 0.8, 0.8));
    // -1 takes the exact path and 1 the banded one; neither may name a triangle.
    for (const int radius : {-1, 1})
    {
        const MeshDistances out = WithTriangles(m.Complex(), Options(3, radius, 2.0));
        // A depth of 3 gives 8 voxels along each axis, 512 in all.
        ASSERT_EQ(out.triangles.sampleCount(), 512u);
        for (std::size_t i = 0; i < out.triangles.sampleCount(); i++) ASSERT_EQ(out.triangles[i], -1) << i;
    }
}
