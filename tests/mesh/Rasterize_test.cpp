/*
 * Checks how the rasterizer spreads a mesh's triangles over the voxels of a grid on the unit cube.
 * Hand-made and random meshes are rasterized, and the per-voxel lists are compared either with an
 * independent clipping of the same triangles or with exact expected pieces. Where input corners
 * are compared with voxel boxes directly, the mesh and scale are chosen so that the fit to the
 * unit cube is the identity. Other tests call the start cell, lock blocks and settings check on
 * their own, or provoke errors on many threads. A changed OpenMP thread count would outlast its
 * test, so it is saved and put back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <stdexcept>
#include <vector>

#include <omp.h>

#include "lib/mesh/Rasterizer.h"
#include "tests/mesh/MeshTestSupport.h"
#include "tests/support/Sanitizers.h"

using namespace Quor;
using namespace QuorTest;

namespace
{
    using R = Rasterizer<double, 3>;

    struct Voxel
    {
        unsigned int x, y, z;
    };

    // The grid sizes used here are powers of two, so these quotients are exact: voxel 3 of 8
    // starts at exactly 0.375, and the high side of one voxel equals the low side of the next.
    Vec3 BoxLow(const Voxel& v, unsigned int res) { return V(double(v.x) / res, double(v.y) / res, double(v.z) / res); }
    Vec3 BoxHigh(const Voxel& v, unsigned int res)
    {
        return V(double(v.x + 1) / res, double(v.y + 1) / res, double(v.z + 1) / res);
    }

    // Every voxel of the grid in storage order, with its list.
    template <typename Visit>
    void ForEachVoxel(const RasterGrid& grid, Visit&& visit)
    {
        // x runs fastest and z slowest. Callers may rely on one visit per voxel in this fixed
        // order, empty lists included.
        for (unsigned int z = 0; z < grid.res[2]; z++)
            for (unsigned int y = 0; y < grid.res[1]; y++)
                for (unsigned int x = 0; x < grid.res[0]; x++) visit(Voxel{x, y, z}, grid(x, y, z));
    }

    std::size_t PieceCount(const RasterGrid& grid)
    {
        std::size_t count = 0;
        ForEachVoxel(grid, [&](const Voxel&, const std::vector<SimplexPiece>& list) { count += list.size(); });
        return count;
    }

    // Comparing bytes is stricter than comparing values, since 0.0 and -0.0 differ. It tells a
    // piece that was passed through untouched from one whose corners were computed again.
    bool SameBits(const Tri& a, const Tri& b) { return std::memcmp(&a, &b, sizeof(Tri)) == 0; }

    // A triangle lying in a plane x, y or z = j / res can go to either voxel beside that plane,
    // so only its total area is compared, not its share per voxel.
    bool InGridPlane(const Tri& t, unsigned int res)
    {
        // The comparisons are exact on purpose, because only a triangle lying precisely in the
        // plane may go to either side. With res 4, z = 0.25 gives 1.0 and counts as a grid plane,
        // while z = 0.3 gives 1.2 and does not.
        for (unsigned int k = 0; k < 3; k++)
            if (t[0][k] == t[1][k] && t[1][k] == t[2][k] && std::floor(t[0][k] * res) == t[0][k] * res) return true;
        return false;
    }

    // The pieces of every triangle, voxel by voxel, match an independent clipping of the triangle
    // against each voxel's box; every piece lies in its box and keeps its triangle's orientation.
    void ExpectExactCover(const TestMesh& mesh, const RasterGrid& grid, double tolerance)
    {
        // The x resolution stands for all three axes, so the grid must be a cube. The mesh must
        // also be in unit-cube coordinates, because its triangles are clipped without any
        // transform.
        const unsigned int res = grid.res[0];
        const std::size_t n = mesh.triangles.size();
        // Area found per triangle over the whole grid. It catches a piece that is lost or stored
        // twice even for triangles in a grid plane, which the per-voxel check skips.
        std::vector<double> total(n, 0.0);
        ForEachVoxel(grid,
                     [&](const Voxel& v, const std::vector<SimplexPiece>& list)
                     {
                         const Vec3 lo = BoxLow(v, res), hi = BoxHigh(v, res);
                         std::vector<double> here(n, 0.0);
                         for (const SimplexPiece& piece : list)
                         {
                             // These two checks must come before the index is used on the area
                             // array below. A failing ASSERT leaves only the lambda, so the
                             // remaining voxels are still visited.
                             ASSERT_GE(piece.index, 0);
                             ASSERT_LT(static_cast<std::size_t>(piece.index), n);
                             const double area = Area(piece.simplex);
                             here[piece.index] += area;
                             for (unsigned int c = 0; c < 3; c++)
                                 for (unsigned int k = 0; k < 3; k++)
                                 {
                                     EXPECT_GE(piece.simplex[c][k], lo[k] - tolerance);
                                     EXPECT_LE(piece.simplex[c][k], hi[k] + tolerance);
                                 }
                             const Tri triangle = mesh.triangle(piece.index);
                             // The normal of a sliver is mostly rounding error, so its direction
                             // is tested only from an area of 1e-9 upwards. A positive dot product
                             // means that the piece winds the same way as its triangle.
                             EXPECT_TRUE(area < 1e-9 || Vec3::Dot(Normal(piece.simplex), Normal(triangle)) > 0)
                                 << "orientation of a piece of triangle " << piece.index;
                         }
                         // The loop runs over all triangles, not only those with pieces here, so a
                         // triangle that should have a part in this voxel but left none is noticed
                         // too.
                         for (std::size_t i = 0; i < n; i++)
                         {
                             total[i] += here[i];
                             const Tri triangle = mesh.triangle(static_cast<int>(i));
                             if (!InGridPlane(triangle, res))
                             {
                                 EXPECT_NEAR(here[i], ClippedArea(triangle, lo, hi), tolerance)
                                     << "triangle " << i << " in voxel " << v.x << ' ' << v.y << ' ' << v.z;
                             }
                         }
                     });
        for (std::size_t i = 0; i < n; i++)
        {
            const Tri triangle = mesh.triangle(static_cast<int>(i));
            // Whatever reaches out of the cube must be dropped, so the expected total is the area
            // clipped to the cube. For a triangle wholly outside it is zero.
            const double inside = ClippedArea(triangle, V(0, 0, 0), V(1, 1, 1));
            EXPECT_NEAR(total[i], inside, tolerance) << "triangle " << i;
        }
    }

    // Keeps only the grid and drops the transform back to the model. The scale comes before the
    // lock depth here, the reverse of the order R::Rasterize takes, so that the lock depth can
    // have a default.
    RasterGrid RasterizeMesh(const TestMesh& mesh, int depth, double scale, int lockDepth = 1)
    {
        return R::Rasterize(mesh.complex(), depth, lockDepth, scale).grid;
    }

    // Random triangles of mixed sizes inside [-0.5, 1.5]^3, many reaching out of the cube; some
    // coordinates snapped to the cube's faces and to grid planes.
    TestMesh RandomIdentityMesh(unsigned int seed, int count)
    {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        // These values are exact in binary, so the snapped corners lie precisely on the planes. 0
        // and 1 are cube faces and 0.5 is a grid plane from depth 1 on, but 0.25 and 0.75 become
        // grid planes only at depth 2.
        const double snaps[] = {0.0, 1.0, 0.5, 0.25, 0.75};
        const auto coordinate = [&](double centre, double size)
        {
            // The choice is made for each coordinate separately, so a triangle can have one, two
            // or three corners on a plane, or lie in it entirely.
            if (unit(random) < 0.1) return snaps[random() % 5];
            // The clamp keeps the promised range: a centre at 1.2 with size 1.5 could otherwise
            // give 1.2 + 0.75 = 1.95.
            return std::clamp(centre + (unit(random) - 0.5) * size, -0.5, 1.5);
        };
        TestMesh mesh;
        // The anchors take indices of their own, so tests must use the index returned by add
        // instead of counting their triangles from zero.
        AddIdentityAnchors(mesh);
        for (int i = 0; i < count; i++)
        {
            // The sizes take turns: large triangles cross many voxels, middle ones a few, and
            // small ones often fit inside a single voxel.
            const double size = i % 3 == 0 ? 1.5 : i % 3 == 1 ? 0.3 : 0.05;
            const Vec3 centre = V(unit(random) * 1.4 - 0.2, unit(random) * 1.4 - 0.2, unit(random) * 1.4 - 0.2);
            Tri t;
            for (unsigned int c = 0; c < 3; c++)
                t[c] = V(coordinate(centre[0], size), coordinate(centre[1], size), coordinate(centre[2], size));
            mesh.add(t);
        }
        return mesh;
    }
} // namespace

TEST(Rasterize, PiecesCoverEachTrianglesPartInsideTheCube)
{
    for (const int depth : {1, 3})
    {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        // The seed depends on the depth, so the two rounds run on different meshes, with seeds 12
        // and 14.
        const TestMesh mesh = RandomIdentityMesh(11 + depth, 300);
        const auto [grid, unitCubeToModel] = R::Rasterize(mesh.complex(), depth, 1, IdentityScale);
        const unsigned int res = 1u << depth;
        ASSERT_EQ(grid.res[0], res);
        ASSERT_EQ(grid.res[1], res);
        ASSERT_EQ(grid.res[2], res);
        // The identity must hold exactly, since the cover check below compares mesh coordinates
        // with voxel boxes as they are.
        for (unsigned int r = 0; r < 4; r++)
            for (unsigned int c = 0; c < 4; c++) EXPECT_EQ(unitCubeToModel(r, c), r == c ? 1.0 : 0.0);
        ExpectExactCover(mesh, grid, 1e-12);
    }
}

TEST(Rasterize, FacesOfTheCubeAtScaleOneStayInTheBoundaryCells)
{
    // The box [0, 1]^3 at scale 1 is also fitted by the identity.
    TestMesh mesh;
    // The triangle lies in a grid plane at every depth, so the general cover check compares only
    // its total area. The checks in this test are what pin it to its layer of voxels.
    const int face = mesh.add(T(V(1, 0, 0), V(1, 1, 0), V(1, 1, 1)));      // in the plane x = 1
    const int top = mesh.add(T(V(0, 0.2, 1), V(1, 0.3, 1), V(0.4, 1, 1))); // in the plane z = 1
    mesh.add(T(V(0.3, 0.3, 0.3), V(1, 0.1, 0.9), V(0.9, 1, 0.2)));         // touching the faces x = 1 and y = 1
    const int bottom = mesh.add(T(V(0, 0, 0), V(0, 1, 0), V(0, 0, 1)));    // in the plane x = 0
    for (const int depth : {1, 2, 4})
    {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        const RasterGrid grid = RasterizeMesh(mesh, depth, 1.0);
        // A coordinate of 1 times the resolution gives one past the last index, for example 1 * 4
        // = 4 at depth 2, where the last voxel is 3. Such pieces belong in voxel 3.
        const unsigned int last = (1u << depth) - 1;
        double faceArea = 0, topArea = 0, bottomArea = 0;
        ForEachVoxel(grid,
                     [&](const Voxel& v, const std::vector<SimplexPiece>& list)
                     {
                         for (const SimplexPiece& piece : list)
                         {
                             // Each condition reads as an implication: if the piece belongs to
                             // that triangle, it must be in that layer. Pieces of other triangles
                             // pass.
                             EXPECT_TRUE(piece.index != face || v.x == last) << v.x;
                             EXPECT_TRUE(piece.index != top || v.z == last) << v.z;
                             EXPECT_TRUE(piece.index != bottom || v.x == 0) << v.x;
                             bottomArea += piece.index == bottom ? Area(piece.simplex) : 0;
                             faceArea += piece.index == face ? Area(piece.simplex) : 0;
                             topArea += piece.index == top ? Area(piece.simplex) : 0;
                         }
                     });
        // A right triangle with two legs of length 1 has area 0.5, so this shows that nothing on
        // the face was dropped or stored twice.
        EXPECT_NEAR(faceArea, 0.5, 1e-12);
        EXPECT_NEAR(bottomArea, 0.5, 1e-12);
        EXPECT_NEAR(topArea, Area(mesh.triangle(top)), 1e-12);
        ExpectExactCover(mesh, grid, 1e-12);
    }
}

TEST(Rasterize, TriangleInsideOneVoxelIsStoredOnceAndWhole)
{
    TestMesh mesh;
    AddIdentityAnchors(mesh);
    // Inside voxel (1, 2, 3) of the 4^3 grid: [0.25, 0.5] x [0.5, 0.75] x [0.75, 1].
    const Tri inside = T(V(0.3, 0.55, 0.8), V(0.45, 0.6, 0.85), V(0.35, 0.7, 0.95));
    const int index = mesh.add(inside);
    const RasterGrid grid = RasterizeMesh(mesh, 2, IdentityScale);
    // The count covers the whole grid, so it also shows that the anchor triangles leave no pieces
    // inside the cube.
    ASSERT_EQ(PieceCount(grid), 1u);
    ASSERT_EQ(grid(1, 2, 3).size(), 1u);
    EXPECT_EQ(grid(1, 2, 3)[0].index, index);
    // Equal bits mean that the corners kept their order and were neither interpolated nor altered
    // by the identity transform.
    EXPECT_TRUE(SameBits(grid(1, 2, 3)[0].simplex, inside));
}

TEST(Rasterize, ZeroAreaTrianglesAreStoredNowhere)
{
    TestMesh mesh;
    AddIdentityAnchors(mesh);
    const int kept = mesh.add(T(V(0.1, 0.1, 0.1), V(0.9, 0.2, 0.3), V(0.4, 0.8, 0.6)));
    mesh.add(T(V(0.1, 0.2, 0.3), V(0.1, 0.2, 0.3), V(0.9, 0.7, 0.6)));            // two corners at one place
    // The step from the first corner to the third, (0.75, 0.75, 0.375), is exactly three times the
    // step to the second, (0.25, 0.25, 0.125). The cross product is therefore exactly zero and not
    // just small.
    mesh.add(T(V(0.125, 0.25, 0.5), V(0.375, 0.5, 0.625), V(0.875, 1.0, 0.875))); // collinear, exact in binary
    mesh.add(T(V(0.6, 0.6, 0.6), V(0.6, 0.6, 0.6), V(0.6, 0.6, 0.6)));            // a point
    const RasterGrid grid = RasterizeMesh(mesh, 3, IdentityScale);
    ForEachVoxel(grid,
                 [&](const Voxel&, const std::vector<SimplexPiece>& list)
                 {
                     for (const SimplexPiece& piece : list) EXPECT_EQ(piece.index, kept);
                 });
    // Without this, a grid with no pieces at all would pass the loop above.
    EXPECT_GT(PieceCount(grid), 1u);
}

TEST(Rasterize, DefaultScaleKeepsEveryTriangleWholeInsideTheMiddleHalf)
{
    std::mt19937 random(5);
    std::uniform_real_distribution<double> coordinate(-3, 7);
    TestMesh mesh;
    for (int i = 0; i < 50; i++)
        mesh.add(T(V(coordinate(random), coordinate(random), coordinate(random)),
                   V(coordinate(random), coordinate(random), coordinate(random)),
                   V(coordinate(random), coordinate(random), coordinate(random))));
    const auto [grid, unitCubeToModel] = R::Rasterize(mesh.complex(), 3, 2, 2);
    // The same complex and scale give the forward transform, which is needed to compute the
    // expected areas in the unit cube, where the pieces live.
    const XForm<double, 4> toUnitCube = R::_ModelToUnitCube(mesh.complex(), 2);
    std::vector<double> area(mesh.triangles.size(), 0.0);
    ForEachVoxel(grid,
                 [&](const Voxel&, const std::vector<SimplexPiece>& list)
                 {
                     for (const SimplexPiece& piece : list)
                     {
                         area[piece.index] += Area(piece.simplex);
                         for (unsigned int c = 0; c < 3; c++)
                             for (unsigned int k = 0; k < 3; k++)
                             {
                                 // At scale 2 the mesh takes up at most half the cube's side,
                                 // centred, which leaves a quarter free at each end. The small
                                 // slack is for rounding in the transform.
                                 EXPECT_GE(piece.simplex[c][k], 0.25 - 1e-12);
                                 EXPECT_LE(piece.simplex[c][k], 0.75 + 1e-12);
                             }
                     }
                 });
    for (std::size_t i = 0; i < mesh.triangles.size(); i++)
    {
        const Tri model = mesh.triangle(static_cast<int>(i));
        const Tri unit = T(toUnitCube * model[0], toUnitCube * model[1], toUnitCube * model[2]);
        // No triangle reaches out of the cube here, so the pieces must add up to the whole area,
        // with no clipping in the expected value.
        EXPECT_NEAR(area[i], Area(unit), 1e-12) << "triangle " << i;
        // unitCubeToModel takes the unit-cube corners back to the model's.
        for (unsigned int c = 0; c < 3; c++)
            for (unsigned int k = 0; k < 3; k++) EXPECT_NEAR((unitCubeToModel * unit[c])[k], model[c][k], 1e-12);
    }
}

TEST(Rasterize, TriangleInAMidPlaneGoesWholeToTheLowerChild)
{
    // Pushed from the whole cube, a triangle in the plane z = 0.5 meets that mid-plane first.
    RasterGrid grid;
    grid.resize(2, 2, 2);
    // Lock depth 0 gives a single lock for the whole grid, which is enough as one thread does all
    // the work.
    R::_RegularGridLocks locks(0, 1);
    const Tri inPlane = T(V(0.1, 0.6, 0.5), V(0.4, 0.7, 0.5), V(0.2, 0.9, 0.5));
    // The push starts at cell (0, 0, 0) of depth 0 with maximum depth 1. The 7 is an arbitrary
    // triangle index that only has to come back in the stored piece.
    R::_Rasterize(locks, grid, 7, inPlane, 1, R::_RegularGridIndex(0, 0, 0, 0));
    ASSERT_EQ(PieceCount(grid), 1u);
    // The corners have x below 0.5 and y above it, which gives x = 0 and y = 1. The plane z = 0.5
    // borders both layers, and the lower one, z = 0, must win.
    ASSERT_EQ(grid(0, 1, 0).size(), 1u);
    EXPECT_EQ(grid(0, 1, 0)[0].index, 7);
    EXPECT_TRUE(SameBits(grid(0, 1, 0)[0].simplex, inPlane));
}

TEST(Rasterize, StartCellIsTheDeepestCellHoldingThePiece)
{
    const struct
    {
        Tri piece;
        // In these cases the cell is at most one level above the voxels. The first piece lies in
        // voxel (2, 4, 6) of 8^3, yet the expected cell is its parent (1, 2, 3) at depth 2.
        unsigned int maxDepth;
        R::_RegularGridIndex expected;
    } cases[] = {
        // one voxel of the 8^3 grid: the cell just above it
        {T(V(0.3, 0.55, 0.8), V(0.32, 0.6, 0.85), V(0.35, 0.6, 0.82)), 3, {2, 1, 2, 3}},
        // across x = 0.5: the whole cube
        {T(V(0.4, 0.1, 0.1), V(0.6, 0.1, 0.1), V(0.4, 0.2, 0.1)), 3, {0, 0, 0, 0}},
        // across x = 0.25 only: the level-1 cell (0, 0, 0)
        {T(V(0.2, 0.1, 0.1), V(0.3, 0.1, 0.1), V(0.2, 0.2, 0.1)), 3, {1, 0, 0, 0}},
        // corners on the face planes x = 1 and y = 1 count as inside the last cells
        {T(V(1, 1, 0.1), V(0.9, 1, 0.1), V(1, 0.95, 0.1)), 3, {2, 3, 3, 0}},
        {T(V(1, 1, 1), V(1, 1, 1), V(1, 1, 1)), 4, {3, 7, 7, 7}},
        {T(V(0, 0, 0), V(1, 1, 1), V(0, 1, 0)), 1, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
    {
        // This constructor searches for the cell from the piece's corners, whereas the expected
        // values are given directly as depth, x, y and z.
        const R::_RegularGridIndex cell(c.maxDepth, c.piece);
        EXPECT_EQ(cell.depth, c.expected.depth);
        EXPECT_EQ(cell.x, c.expected.x);
        EXPECT_EQ(cell.y, c.expected.y);
        EXPECT_EQ(cell.z, c.expected.z);
    }
}

TEST(Rasterize, SameListsForOneThreadAndForManyThreads)
{
    TestMesh mesh = RandomIdentityMesh(23, 400);
    // Many small triangles crowding a few voxels, so that threads meet on their lists.
    std::mt19937 random(29);
    // At depth 4 the corners scale to between 0.45 * 16 = 7.2 and 0.57 * 16 = 9.12, so the 40000
    // triangles share voxels 7 to 9 on each axis.
    std::uniform_real_distribution<double> unit(0, 1);
    for (int i = 0; i < 40000; i++)
    {
        const Vec3 c = V(0.45 + 0.1 * unit(random), 0.45 + 0.1 * unit(random), 0.45 + 0.1 * unit(random));
        mesh.add(T(c, c + V(0.02 * unit(random), 0.01, 0), c + V(0, 0.02 * unit(random), 0.01 * unit(random))));
    }

    // Per voxel, the pieces of each triangle in their order.
    using Lists = std::vector<std::map<int, std::vector<Tri>>>;
    const auto byTriangle = [](const RasterGrid& grid)
    {
        Lists lists;
        ForEachVoxel(grid,
                     [&](const Voxel&, const std::vector<SimplexPiece>& list)
                     {
                         // An entry is added for empty voxels as well, so position v means the
                         // same voxel in both results.
                         lists.emplace_back();
                         for (const SimplexPiece& piece : list) lists.back()[piece.index].push_back(piece.simplex);
                     });
        return lists;
    };

    const int saved = omp_get_max_threads();
    omp_set_num_threads(1);
    const Lists one = byTriangle(RasterizeMesh(mesh, 4, IdentityScale, 2));
    // Using more threads than processors makes the system interrupt them at arbitrary points,
    // which brings out more interleavings of the locked appends.
    omp_set_num_threads(4 * omp_get_num_procs());
    const Lists many = byTriangle(RasterizeMesh(mesh, 4, IdentityScale, 2));
    // The count is put back before the first ASSERT, because a failing ASSERT returns from the
    // test at once.
    omp_set_num_threads(saved);

    ASSERT_EQ(one.size(), many.size());
    std::size_t pieces = 0;
    for (std::size_t v = 0; v < one.size(); v++)
    {
        // Equal sizes together with every index of one being found in the other mean that both
        // voxels hold the same set of triangles.
        ASSERT_EQ(one[v].size(), many[v].size()) << "voxel " << v;
        for (const auto& [index, list] : one[v])
        {
            const auto other = many[v].find(index);
            ASSERT_NE(other, many[v].end()) << "voxel " << v << " triangle " << index;
            ASSERT_EQ(list.size(), other->second.size()) << "voxel " << v << " triangle " << index;
            for (std::size_t p = 0; p < list.size(); p++)
                EXPECT_TRUE(SameBits(list[p], other->second[p])) << "voxel " << v << " triangle " << index;
            pieces += list.size();
        }
    }
    // Shows that the comparison had real work: the small triangles alone should leave at least one
    // piece each.
    EXPECT_GT(pieces, 40000u);
}

TEST(Rasterize, LockDepthAboveDepthWarnsAndGoesOn)
{
    testing::internal::CaptureStderr();
    {
        // The lock depth is lowered from 10 to 8, giving 2^8 = 256 locks per axis and a shift of
        // 0, that is one lock per voxel. The block ends before the capture is read, so the locks
        // are already destroyed by then.
        const R::_RegularGridLocks locks(10, 8);
        EXPECT_EQ(locks.res[0], 256u);
        EXPECT_EQ(locks.res[1], 256u);
        EXPECT_EQ(locks.res[2], 256u);
        EXPECT_EQ(locks.shift, 0u);
        EXPECT_EQ(locks.lockCount(), 256u * 256u * 256u);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    // regex_match has to match the entire text, so a second warning or any other output fails the
    // test. The ten spaces equal the width of "[WARNING] ".
    EXPECT_TRUE(
        std::regex_match(err, std::regex("\\[WARNING\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n"
                                         " {10}Quor::Rasterizer<double,3>::_RegularGridLocks::_RegularGridLocks\n"
                                         " {10}Lock depth exceeds max depth: 10 > 8\n")))
        << err;

    const TestMesh mesh = RandomIdentityMesh(31, 40);
    testing::internal::CaptureStderr();
    const RasterGrid grid = RasterizeMesh(mesh, 2, IdentityScale, 10);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Lock depth exceeds max depth: 10 > 2\n"), std::string::npos);
    ExpectExactCover(mesh, grid, 1e-12);
}

TEST(Rasterize, LockBlocks)
{
    // 2^2 = 4 locks per axis share 2^5 = 32 voxels, so each lock guards a block of 8 voxels per
    // side. That is the shift of 5 - 2 = 3, and there are 4^3 = 64 locks.
    const R::_RegularGridLocks locks(2, 5);
    EXPECT_EQ(locks.shift, 3u);
    EXPECT_EQ(locks.lockCount(), 64u);
    EXPECT_EQ(locks.lockIndex(0, 0, 0), 0u);
    EXPECT_EQ(locks.lockIndex(7, 7, 7), 0u);
    EXPECT_EQ(locks.lockIndex(8, 0, 0), 1u);
    EXPECT_EQ(locks.lockIndex(31, 31, 31), 63u);
    // Voxel (0, 8, 16) lies in block (0, 1, 2), and blocks are numbered with x fastest: (2 * 4 +
    // 1) * 4 + 0 = 36.
    EXPECT_EQ(locks.lockIndex(0, 8, 16), (2u * 4 + 1) * 4);
}

TEST(Rasterize, RefusedArgumentsAreErrorReports)
{
    TestMesh mesh;
    mesh.add(T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
    const std::string where = "\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n +Quor::Rasterizer<double,3>::";

    // The start cell has to lie above the voxel level, and at depth 0 there is no such level, so
    // even a triangle well inside the cube gets this report.
    EXPECT_TRUE(ThrowsMatching([&] { RasterizeMesh(mesh, 0, 2); },
                               where + "_RegularGridIndex::_RegularGridIndex\n +Simplex is not in unit cube"));
    TestMesh empty;
    EXPECT_TRUE(
        ThrowsMatching([&] { RasterizeMesh(empty, 0, 2); }, where + "_ModelToUnitCube\n +Empty simplicial complex"));
    EXPECT_TRUE(
        ThrowsMatching([&] { RasterizeMesh(mesh, 3, -2); }, where + "_ModelToUnitCube\n +Scale must be positive: -2"));

    const std::string maxDepth = std::to_string(R::MaxDepth());
    // At depth 19 the 2^57 lists take 24 * 2^57 = 3 * 2^60 bytes, which still fits 64 bits,
    // whereas depth 20 would need 3 * 2^63.
    EXPECT_EQ(R::MaxDepth(), 19); // 2^60 lists of 24 bytes would pass 2^64 bytes
    // 20 is the first depth past the limit. Shifting a 32-bit one by 32 or more is undefined in
    // C++, so such depths must be refused before any resolution is computed from them.
    for (const int depth : {-1, R::MaxDepth() + 1, 31, 32, 1000})
        EXPECT_TRUE(ThrowsMatching([&] { RasterizeMesh(mesh, depth, 2); },
                                   where + "Rasterize\n +Depth out of range: " + std::to_string(depth) +
                                       " \\(accepted: 0 to " + maxDepth + "\\)"));
    // A negative lock depth is an error, unlike one that is too large, which is only lowered with
    // a warning.
    EXPECT_TRUE(ThrowsMatching([&] { RasterizeMesh(mesh, 3, 2, -1); },
                               where + "Rasterize\n +Lock depth must not be negative: -1"));
}

TEST(Rasterize, SettingsAreCheckedInTheOrderTheRasterizationChecksThem)
{
    TestMesh mesh;
    mesh.add(T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
    TestMesh empty;
    const std::string where = "\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n +Quor::Rasterizer<double,3>::";
    const struct
    {
        // The cases combine several bad settings to fix the order: depth, lock depth, empty
        // complex, then scale. The first has a bad depth, lock depth and scale, and only the depth
        // may be reported.
        const TestMesh* mesh;
        int depth, lockDepth;
        double scale;
        std::string report; // the first refusal, which the others must not hide
    } cases[] = {
        {&mesh, 40, -2, 0, "Rasterize\n +Depth out of range: 40"},
        {&mesh, -1, 3, 2, "Rasterize\n +Depth out of range: -1"},
        {&mesh, 3, -2, 0, "Rasterize\n +Lock depth must not be negative: -2"},
        {&empty, 3, 10, -1, "_ModelToUnitCube\n +Empty simplicial complex"},
        {&mesh, 3, 10, 0, "_ModelToUnitCube\n +Scale must be positive: 0"},
        {&mesh, 3, 1, std::numeric_limits<double>::infinity(), "_ModelToUnitCube\n +Scale must be finite: inf"},
    };
    for (const auto& c : cases)
    {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(ThrowsMatching([&] { R::CheckSettings(c.mesh->complex(), c.depth, c.lockDepth, c.scale); },
                                   where + c.report));
        // Nothing is warned about before a refusal.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.report;
    }

    // Accepted settings give the lock depth to use: a larger one is lowered with one warning.
    testing::internal::CaptureStderr();
    EXPECT_EQ(R::CheckSettings(mesh.complex(), 3, 2, 2), 2);
    // Depth 0 passes this check. The refusal at depth 0 seen in other tests comes later, when a
    // start cell is sought for a triangle.
    EXPECT_EQ(R::CheckSettings(mesh.complex(), 0, 0, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    // The return value is the lowered lock depth, 3, while the warning still names the requested
    // 10.
    EXPECT_EQ(R::CheckSettings(mesh.complex(), 3, 10, 2), 3);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(
        std::regex_match(err, std::regex("\\[WARNING\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n"
                                         " {10}Quor::Rasterizer<double,3>::_RegularGridLocks::_RegularGridLocks\n"
                                         " {10}Lock depth exceeds max depth: 10 > 3\n")))
        << err;
}

TEST(Rasterize, AnErrorOnManyWorkersComesOutOnceAndWhole)
{
    // At depth 0 every triangle's first piece is refused, on every worker at about the same time.
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    TestMesh mesh;
    for (int i = 0; i < 20000; i++)
    {
        const Vec3 c = V(unit(random), unit(random), unit(random));
        // Each triangle has an area of 0.01 * 0.01 / 2 = 0.00005, so none is passed over as having
        // no area.
        mesh.add(T(c, c + V(0.01, 0, 0), c + V(0, 0.01, 0)));
    }
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4 * omp_get_num_procs());
    // Each variant enters through a different public method, since each has to bring a worker's
    // error out. OpenMP does not let an exception leave a parallel region, so it must be caught
    // inside and thrown again afterwards.
    for (const int variant : {0, 1, 2})
    {
        SCOPED_TRACE(variant);
        try
        {
            if (variant == 0) (void)R::Rasterize(mesh.complex(), 0, 0, 1);
            if (variant == 1) (void)R::RasterizeMarks(mesh.complex(), 0, 1);
            if (variant == 2) (void)R::RasterizeTriangles(mesh.complex(), 0, 1);
            // Reached only if the chosen call returns normally, which would otherwise look like
            // success.
            ADD_FAILURE() << "nothing thrown";
        }
        catch (const Quor::Exception& e)
        {
            // Matching the whole message shows that the reports of several workers were not joined
            // or mixed. The eight spaces equal the width of "[ERROR] ".
            EXPECT_TRUE(std::regex_match(
                e.what(), std::regex("\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n"
                                     " {8}Quor::Rasterizer<double,3>::_RegularGridIndex::_RegularGridIndex\n"
                                     " {8}Simplex is not in unit cube")))
                << e.what();
        }
    }
    omp_set_num_threads(saved);
}

TEST(Rasterize, AFailingProgressMeterStopsEveryWorkerAndComesOut)
{
    // A meter that throws when it is advanced; the rasterizer advances it every 4096 triangles.
    struct Failing : Quor::ProgressMeter
    {
        void advance(std::uint64_t) override { throw std::runtime_error("meter failed"); }
    };
    struct FailingReport : Quor::Report
    {
        std::unique_ptr<Quor::ProgressMeter> progress(std::string, std::uint64_t) override
        {
            // The caller owns the new meter, so the report object itself holds no state and can
            // serve both calls below.
            return std::make_unique<Failing>();
        }
    } report;
    // The mesh is several times larger than the step of 4096 triangles, so that the meter gets
    // advanced.
    TestMesh mesh = RandomIdentityMesh(5, 20000);
    const int saved = omp_get_max_threads();
    omp_set_num_threads(4 * omp_get_num_procs());
    // The error must arrive with its own type, not turned into another kind of report on the way
    // out of the worker.
    EXPECT_THROW((void)R::Rasterize(mesh.complex(), 4, 2, IdentityScale, report), std::runtime_error);
    EXPECT_THROW((void)R::RasterizeTriangles(mesh.complex(), 4, IdentityScale, report), std::runtime_error);
    omp_set_num_threads(saved);
}

TEST(Rasterize, GridThatCannotBeAllocatedIsAnErrorReport)
{
#if QUOR_SANITIZER_ALLOCATOR
    GTEST_SKIP() << "a sanitizer's allocator stops the program itself on a failed allocation";
#else
    // One small triangle is enough, since the size of the grid depends on the depth alone: 2^19 =
    // 524288 voxels per side, the number in the message.
    TestMesh mesh;
    mesh.add(T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
    // 2^57 lists: a byte count that fits 64 bits, memory that no machine has.
    EXPECT_TRUE(
        ThrowsMatching([&] { RasterizeMesh(mesh, R::MaxDepth(), 2); },
                       "\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n +Quor::Rasterizer<double,3>::Rasterize\n +"
                       "Cannot allocate the voxel lists of a grid of 524288\\^3 voxels"));
#endif
}
