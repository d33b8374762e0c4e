// The winding-number tree and the voxel classification against an independent brute force: the
// solid angles summed with the arctangent (not the two-argument one) and its quadrant fixed by
// hand, on meshes that each trip a different shortcut (parity, orientation, open and doubled
// surfaces, overlapping solids, a sheet with no inside at all).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/core/WorkerThreads.h"
#include "lib/mesh/ClosedRegions.h"
#include "lib/mesh/Rasterizer.h"
#include "lib/mesh/WindingNumber.h"
#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"
#include "tests/mesh/MeshTestSupport.h"

using namespace Quor;
using namespace QuorTest;

namespace
{
    // Sums the solid angle of each triangle of a mesh with no shortcut, and holds the
    // winding-number tree and the voxel classifiers to those sums. A Case builds its mesh on
    // demand; the two parameterized tests turn voxel indices into points of the unit cube, get the
    // expected class from ReferenceW and ClassOf, and compare it with the library's answer under
    // several thread counts. The plain tests at the end use hand-made or seeded random meshes for
    // points on the surface, far-field error bounds, partly opened trees and a skip grid of the
    // wrong size.
    constexpr double Pi = 3.14159265358979323846;

    // Keeps its own triangles and serves them through the SimplicialComplex interface, the form in
    // which the tree and ClassifyClosedMeshVoxels take a mesh. The tests fill triangles first and
    // build the tree from it afterwards.
    class TriangleList final : public SimplicialComplex<double, 3, 2>
    {
    public:
        std::vector<Tri> triangles;
        std::size_t size() const override { return triangles.size(); }
        Tri operator[](std::size_t i) const override { return triangles[i]; }
    };

    // tan(omega / 2) = det / den, with the half angle put in its quadrant by hand.
    double ReferenceAngle(const Tri& t, const Vec3& q, bool& on)
    {
        const Vec3 a = t[0] - q, b = t[1] - q, c = t[2] - q;
        const double la = Norm(a), lb = Norm(b), lc = Norm(c);
        // The corners are taken relative to q, so det is positive when q lies behind a face that
        // is counterclockwise seen from outside. The inside of an outward box therefore adds up
        // positive angles.
        const double det = Vec3::Dot(a, Cross(b, c));
        const double den = la * lb * lc + Vec3::Dot(a, b) * lc + Vec3::Dot(a, c) * lb + Vec3::Dot(b, c) * la;
        if (det == 0)
        {
            // In the triangle's plane den is positive outside the triangle, 0 on its border and
            // negative within: with corners at distance 1 and 120 degrees apart it is 1 - 3 * 0.5
            // = -0.5. The tolerance takes in borders that rounding lifts above 0. With q on a
            // corner both sides are 0, and <= still holds.
            if (den <= 1e-12 * la * lb * lc) on = true;
            return 0;
        }
        double half;
        // The arctangent alone covers only -Pi/2 to Pi/2, which is right while den is positive.
        // For det = 1 and den = -1 it gives -Pi/4, and adding Pi makes the half angle 3 Pi/4. A
        // den of 0 has its own branch because it cannot be divided by.
        if (den > 0)
            half = std::atan(det / den);
        else if (den < 0)
            half = std::atan(det / den) + (det > 0 ? Pi : -Pi);
        else
            half = det > 0 ? Pi / 2 : -Pi / 2;
        return 2 * half;
    }

    double ReferenceW(const std::vector<Tri>& triangles, const Vec3& q)
    {
        double sum = 0;
        bool on = false;
        for (const Tri& t : triangles) sum += ReferenceAngle(t, q, on);
        // Touching a single triangle makes the result 0, whatever the others add up to. Otherwise
        // the sum is measured in full spheres of 4 Pi, so a point inside one outward closed
        // surface gets 1 and inside an inward one -1.
        return on ? 0 : sum / (4 * Pi);
    }

    // The classes of WindingNumberTree::classOf.
    int ClassOf(double w)
    {
        w = std::fabs(w);
        // The sign is already gone, so a flipped mesh has the same inside. The limits themselves
        // fall as 0.4 to class 0, 0.5 to class 2 and 0.6 to class 3. The tests below read classes
        // 2 and 3 as inside, and classes 1 and 2 as uncertain.
        return w <= 0.4 ? 0 : w < 0.5 ? 1 : w < 0.6 ? 2 : 3;
    }
    // Whether w is too near a threshold for two differently rounded sums to agree.
    bool NearThreshold(double w)
    {
        w = std::fabs(w);
        return std::fabs(w - 0.4) < 1e-9 || std::fabs(w - 0.5) < 1e-9 || std::fabs(w - 0.6) < 1e-9;
    }

    // The six faces of the box [lo, hi]^3, outward.
    void AddBox(std::vector<Tri>& out, const Vec3& lo, const Vec3& hi, bool skipTop = false)
    {
        // Bits 0, 1 and 2 of the corner number choose hi over lo in x, y and z. Corner 5, binary
        // 101, is (hi x, lo y, hi z).
        const auto corner = [&](int i)
        { return V(i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]); };
        // Faces as corner quadruples in counterclockwise order seen from outside.
        const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (int f = 0; f < 6; f++)
        {
            // Face 1 is made of corners 4 to 7, which all have the z bit set, so it is the top.
            if (skipTop && f == 1) continue;
            // Each face is split along the diagonal from its first to its third corner. On the two
            // x faces that diagonal runs from (lo y, lo z) to (hi y, hi z), and DiagonalBox
            // depends on this choice.
            out.push_back(T(corner(faces[f][0]), corner(faces[f][1]), corner(faces[f][2])));
            out.push_back(T(corner(faces[f][0]), corner(faces[f][2]), corner(faces[f][3])));
        }
    }

    // A turn about (0.5, 0.5, 0.5) by no particular angle, so that no face is parallel to an axis.
    Vec3 Tilted(const Vec3& p)
    {
        const double a = 0.4, b = 0.7;
        const Vec3 d = p - V(0.5, 0.5, 0.5);
        // Turns by a about the z axis; the return line then turns by b about the x axis and
        // shrinks by 0.8 towards the centre. Neither step mirrors the mesh, so orientation and
        // winding numbers are kept, and the centre itself does not move.
        const Vec3 r = V(std::cos(a) * d[0] - std::sin(a) * d[1], std::sin(a) * d[0] + std::cos(a) * d[1], d[2]);
        return V(0.5, 0.5, 0.5) +
               V(r[0], std::cos(b) * r[1] - std::sin(b) * r[2], std::sin(b) * r[1] + std::cos(b) * r[2]) * 0.8;
    }
    std::vector<Tri> Tilted(std::vector<Tri> tris)
    {
        for (Tri& t : tris)
            for (int k = 0; k < 3; k++) t[k] = Tilted(t[k]);
        return tris;
    }

    std::vector<Tri> Flipped(std::vector<Tri> tris)
    {
        // Swapping two corners changes the sign of det in ReferenceAngle, and with it the sign of
        // the winding number.
        for (Tri& t : tris) std::swap(t[1], t[2]);
        return tris;
    }

    std::vector<Tri> Bunny()
    {
        std::vector<Point<double, 3>> vertices;
        std::vector<SimplexIndex<2, int>> indices;
        int format = 0;
        PLY::ReadTriangles(std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply",
                           VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices, indices, format);
        const IndexedSimplicialComplex<double, 3, 2, int> mesh(vertices, indices);
        const TransformedSimplicialComplex<double, 3, 2> unitCube(mesh,
                                                                  Rasterizer<double, 3>::_ModelToUnitCube(mesh, 1.25));
        std::vector<Tri> tris(unitCube.size());
        // The transformed triangles are copied out, so the result does not depend on the local
        // complexes that end with this function.
        for (std::size_t i = 0; i < tris.size(); i++) tris[i] = unitCube[i];
        return tris;
    }

    struct Case
    {
        const char* name;
        // A function rather than a finished mesh, so that listing the cases builds nothing and the
        // bunny is read only when a test asks for it.
        std::function<std::vector<Tri>()> make;
        unsigned int n; // grid side
        Vec3 probe;     // a point with a known winding number
        double probeW;  // its winding number
        bool anyInside; // whether some voxel is inside
    };

    // Cases show as their names in the test log.
    void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

    // No voxel centre of the 16 and 24 grids lies on a face of this box. For example 0.23 * 24 =
    // 5.52, while the centres sit at whole numbers plus 0.5.
    const Vec3 BoxLo = V(0.23, 0.27, 0.21), BoxHi = V(0.71, 0.77, 0.73);

    std::vector<Case> Cases()
    {
        const Vec3 boxMid = (BoxLo + BoxHi) * 0.5;
        // The order counts: SheetHasUncertainVoxels takes the sheet by its position, entry 5.
        return {
            {"ClosedBox",
             []
             {
                 std::vector<Tri> t;
                 AddBox(t, BoxLo, BoxHi);
                 return t;
             },
             24, boxMid, 1, true},
            {"FlippedBox",
             []
             {
                 std::vector<Tri> t;
                 AddBox(t, BoxLo, BoxHi);
                 return Flipped(t);
             },
             24, boxMid, -1, true},
            // Seen from the centre of a cube, each face covers a sixth of the sphere.
            {"OpenBox",
             []
             {
                 std::vector<Tri> t;
                 AddBox(t, V(0.2, 0.2, 0.2), V(0.8, 0.8, 0.8), true);
                 return t;
             },
             20, V(0.5, 0.5, 0.5), 5.0 / 6.0, true},
            {"OverlappingBoxes",
             []
             {
                 std::vector<Tri> t;
                 // Where the two boxes overlap, the winding number is 2 and a ray to the outside
                 // crosses the surface an even number of times, so parity alone would call the
                 // overlap outside.
                 AddBox(t, V(0.13, 0.17, 0.19), V(0.61, 0.63, 0.67));
                 AddBox(t, V(0.37, 0.33, 0.31), V(0.87, 0.83, 0.81));
                 return t;
             },
             24, V(0.5, 0.5, 0.5), 2, true},
            {"DoubledBox",
             []
             {
                 std::vector<Tri> t;
                 AddBox(t, BoxLo, BoxHi);
                 // A copy is needed because a vector may not insert a range of its own elements:
                 // growing it can invalidate the iterators being read.
                 const std::vector<Tri> once = t;
                 t.insert(t.end(), once.begin(), once.end());
                 return t;
             },
             16, boxMid, 2, true},
            {"Sheet",
             []
             {
                 std::vector<Tri> t;
                 // A flat sheet covers less than half the sphere from any point off its plane, so
                 // the winding number stays below 0.5 in size and no voxel is inside. The plane is
                 // at 0.513 * 24 = 12.312 cells, between two layers of centres.
                 const double z = 0.513;
                 for (int i = 0; i < 6; i++)
                     for (int j = 0; j < 6; j++)
                     {
                         const double x0 = 0.2 + 0.1 * i, y0 = 0.2 + 0.1 * j;
                         t.push_back(T(V(x0, y0, z), V(x0 + 0.1, y0, z), V(x0 + 0.1, y0 + 0.1, z)));
                         t.push_back(T(V(x0, y0, z), V(x0 + 0.1, y0 + 0.1, z), V(x0, y0 + 0.1, z)));
                     }
                 return t;
             },
             24, V(0.5, 0.5, 0.9), -1, false},
            // The rows through the centres with y = z run along the diagonal edge of the faces at
            // x = lo and x = hi: crossings there cannot be placed.
            {"DiagonalBox",
             []
             {
                 std::vector<Tri> t;
                 AddBox(t, V(0.23, 5.3 / 24, 5.3 / 24), V(0.71, 15.7 / 24, 15.7 / 24));
                 return t;
             },
             24, V(0.47, 0.43, 0.43), 1, true},
            {"TiltedBoxes",
             []
             {
                 std::vector<Tri> t;
                 AddBox(t, V(0.13, 0.17, 0.19), V(0.61, 0.63, 0.67));
                 AddBox(t, V(0.37, 0.33, 0.31), V(0.87, 0.83, 0.81));
                 return Tilted(t);
             },
             24, Tilted(V(0.5, 0.5, 0.5)), 2, true},
            {"Sphere", [] { return Sphere(V(0.51, 0.49, 0.52), 0.37, 3); }, 24, V(0.5, 0.5, 0.5), 1, true},
            {"SphereWithHole",
             []
             {
                 std::vector<Tri> all = Sphere(V(0.51, 0.49, 0.52), 0.37, 3), cut;
                 // Dropping the triangles whose mean z is 0.8 or more leaves an open rim, near
                 // which the winding number passes smoothly through the thresholds instead of
                 // jumping.
                 for (const Tri& t : all)
                     if ((t[0][2] + t[1][2] + t[2][2]) / 3 < 0.8) cut.push_back(t);
                 return cut;
             },
             24, V(0.5, 0.5, 0.3), -1, true},
            {"Bunny", [] { return Bunny(); }, 24, V(0, 0, 0), -1, true},
            {"Empty", [] { return std::vector<Tri>(); }, 16, V(0.5, 0.5, 0.5), 0, false},
        };
    }

    XForm<double, 4> GridToUnitCube(unsigned int n)
    {
        SquareMatrix<double, 3> linear;
        // Together with the half-cell shift this maps index i to the voxel centre (i + 0.5) / n.
        // With n = 24, index 5 goes to 5.5 / 24, about 0.229.
        for (unsigned int d = 0; d < 3; d++) linear(d, d) = 1.0 / n;
        return MakeXForm(linear, Point<double, 3>{{0.5 / n, 0.5 / n, 0.5 / n}});
    }

    class WindingNumberCases : public testing::TestWithParam<Case>
    {
    };

    TEST_P(WindingNumberCases, MatchesBruteForce)
    {
        const Case& c = GetParam();
        TriangleList mesh;
        mesh.triangles = c.make();
        const WindingNumberTree tree(mesh);
        // A negative probeW switches the probe check off. The mesh is still covered by the
        // comparison over the whole grid below.
        if (c.probeW >= 0)
        {
            EXPECT_NEAR(tree.exact(c.probe), c.probeW, 1e-12);
            EXPECT_NEAR(ReferenceW(mesh.triangles, c.probe), c.probeW, 1e-12);
        }

        const unsigned int n = c.n;
        const XForm<double, 4> gridToMesh = GridToUnitCube(n);
        std::vector<int> expected(std::size_t(n) * n * n);
        std::uint64_t near = 0, inside = 0;
        for (unsigned int z = 0; z < n; z++)
            for (unsigned int y = 0; y < n; y++)
                for (unsigned int x = 0; x < n; x++)
                {
                    const Vec3 q = gridToMesh * V(x, y, z);
                    const double w = ReferenceW(mesh.triangles, q);
                    // x runs fastest, then y, then z. The flat loops further down index the result
                    // grid with the same number, so both orders have to agree.
                    const std::size_t i = (std::size_t(z) * n + y) * n + x;
                    expected[i] = ClassOf(w);
                    near += NearThreshold(w);
                    inside += expected[i] >= 2;
                    // Near a threshold the tree and the brute force may round to different sides,
                    // so such points are counted instead of compared.
                    if (!NearThreshold(w))
                    {
                        ASSERT_EQ(tree.classOf(q), expected[i]) << c.name << " at " << x << " " << y << " " << z;
                        ASSERT_EQ(tree.inside(q), expected[i] >= 2) << c.name << " at " << x << " " << y << " " << z;
                        ASSERT_EQ(ClassOf(tree.exact(q)), expected[i]);
                    }
                }
        // The later loops compare every voxel with expected without looking at thresholds. A mesh
        // or grid side that puts a centre near one must therefore stop the test here.
        ASSERT_EQ(near, 0u) << "grid points too near a threshold";
        EXPECT_EQ(inside > 0, c.anyInside);

        // Every third voxel skipped in one run, none in the others.
        RegularGrid<unsigned char, 3> skip;
        skip.resize(n, n, n);
        // 7919 leaves 2 when divided by 3, so the product is a multiple of 3 exactly where i is:
        // voxels 0, 3, 6 and so on.
        for (std::size_t i = 0; i < skip.sampleCount(); i++) skip[i] = (i * 7919 % 3) == 0;
        // Never resized, so it is empty, which ClassifyVoxels takes as nothing to skip.
        const RegularGrid<unsigned char, 3> none;
        // One thread, an odd number, and four times as many as there are processors: the answer
        // and the uncertain count must not depend on how the work is divided.
        for (const int threads : {1, 3, 4 * omp_get_num_procs()})
            for (const bool skipping : {false, true})
            {
                // Needs a name, since an unnamed object would be destroyed before ClassifyVoxels
                // runs.
                const ScopedWorkerThreads workers(threads);
                const InsideVoxels result = ClassifyVoxels(tree, {n, n, n}, gridToMesh, skipping ? skip : none);
                // Checked before the loop, which indexes the result by the size of expected.
                ASSERT_EQ(result.inside.res, (std::array<unsigned int, 3>{n, n, n}));
                std::uint64_t uncertain = 0;
                for (std::size_t i = 0; i < expected.size(); i++)
                {
                    const bool skipped = skipping && skip[i];
                    // A skipped voxel must come back as 0 even where the brute force says inside,
                    // and below it must not add to the uncertain count.
                    const unsigned char want = skipped ? 0 : expected[i] >= 2;
                    ASSERT_EQ(result.inside[i], want) << c.name << " voxel " << i << " threads " << threads;
                    if (!skipped) uncertain += expected[i] == 1 || expected[i] == 2;
                }
                EXPECT_EQ(result.uncertain, uncertain) << c.name << " threads " << threads;
            }
    }

    // The region-by-region classification of closed meshes, against the brute force. The surface
    // marks are the voxels whose box meets a triangle's bounding box: more voxels than the surface
    // enters, which only makes more voxels be decided one by one.
    TEST_P(WindingNumberCases, ClosedMeshRegionsMatchBruteForce)
    {
        const Case& c = GetParam();
        const std::vector<std::string> closed = {
            "ClosedBox", "FlippedBox", "OverlappingBoxes", "DiagonalBox", "TiltedBoxes", "Sphere", "Bunny"};
        // GTEST_SKIP leaves the test function, so nothing below runs for the cases that are not in
        // the list.
        if (std::find(closed.begin(), closed.end(), c.name) == closed.end()) GTEST_SKIP() << c.name << " is not closed";
        TriangleList mesh;
        mesh.triangles = c.make();
        const WindingNumberTree tree(mesh);
        const unsigned int n = c.n;
        const XForm<double, 4> gridToMesh = GridToUnitCube(n);
        RegularGrid<unsigned char, 3> surface, skip;
        surface.resize(n, n, n);
        skip.resize(n, n, n);
        for (std::size_t i = 0; i < surface.sampleCount(); i++) surface[i] = 0;
        for (const Tri& t : mesh.triangles)
        {
            int lo[3], hi[3];
            for (int k = 0; k < 3; k++)
            {
                const double a = std::min({t[0][k], t[1][k], t[2][k]}), b = std::max({t[0][k], t[1][k], t[2][k]});
                // The range is widened by one voxel on both sides and cut to the grid. A face at x
                // = 0.23 with n = 24 lies in cell 5 and marks cells 4 to 6. An unmarked voxel on
                // the surface could join an inside region to an outside one.
                lo[k] = std::max(0, int(std::floor(a * n)) - 1);
                hi[k] = std::min(int(n) - 1, int(std::floor(b * n)) + 1);
            }
            for (int z = lo[2]; z <= hi[2]; z++)
                for (int y = lo[1]; y <= hi[1]; y++)
                    for (int x = lo[0]; x <= hi[0]; x++) surface(x, y, z) = 1;
        }
        // Only marked voxels are ever skipped, so the regions between them are still classified in
        // full.
        for (std::size_t i = 0; i < skip.sampleCount(); i++) skip[i] = surface[i] && (i % 2 == 0);
        for (const int threads : {1, 3, 4 * omp_get_num_procs()})
        {
            const ScopedWorkerThreads workers(threads);
            // Half the surface voxels are decided one by one (through a tree), and the regions by
            // exact sums; with every surface voxel skipped, no tree is built at all.
            const InsideVoxels result = ClassifyClosedMeshVoxels(mesh, {n, n, n}, gridToMesh, surface, skip);
            const InsideVoxels regionsOnly = ClassifyClosedMeshVoxels(mesh, {n, n, n}, gridToMesh, surface, surface);
            // Off a closed surface the winding number is whole, apart from rounding, and
            // ReferenceW gives 0 on it. Classes 1 and 2 are thus not expected here, and a nonzero
            // count from the classifier would show up as a difference.
            std::uint64_t uncertain = 0;
            for (unsigned int z = 0; z < n; z++)
                for (unsigned int y = 0; y < n; y++)
                    for (unsigned int x = 0; x < n; x++)
                    {
                        const std::size_t i = (std::size_t(z) * n + y) * n + x;
                        const int expected = ClassOf(ReferenceW(mesh.triangles, gridToMesh * V(x, y, z)));
                        const unsigned char want = skip[i] ? 0 : expected >= 2;
                        ASSERT_EQ(result.inside[i], want) << c.name << " voxel " << x << " " << y << " " << z;
                        // In this run the surface grid is also the skip grid, so each marked voxel
                        // has to be 0 and the unmarked ones must get their class from the regions
                        // alone.
                        ASSERT_EQ(regionsOnly.inside[i], surface[i] ? 0 : expected >= 2) << c.name;
                        if (!skip[i]) uncertain += expected == 1 || expected == 2;
                    }
            EXPECT_EQ(result.uncertain, uncertain) << c.name;
            // Surface voxels are walked to along their rows, save where a row grazes an edge.
            std::uint64_t toDecide = 0;
            for (std::size_t i = 0; i < surface.sampleCount(); i++) toDecide += surface[i] && !skip[i];
            // Compared as a std::string, because comparing two char pointers would compare
            // addresses. In this case some rows run along an edge, so some voxels must be decided
            // alone; elsewhere fewer than a tenth may be.
            if (c.name == std::string("DiagonalBox"))
                EXPECT_GT(result.decidedAlone, 0u);
            else
                EXPECT_LT(result.decidedAlone, toDecide / 10) << c.name;
        }
    }

    // The name of the case becomes part of the test's name, so it has to be unique and use only
    // letters, digits and underscores.
    INSTANTIATE_TEST_SUITE_P(Meshes, WindingNumberCases, testing::ValuesIn(Cases()),
                             [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

    TEST(WindingNumber, SheetHasUncertainVoxels)
    {
        TriangleList mesh;
        mesh.triangles = Cases()[5].make();
        const WindingNumberTree tree(mesh);
        const InsideVoxels result = ClassifyVoxels(tree, {24, 24, 24}, GridToUnitCube(24), {});
        EXPECT_GT(result.uncertain, 100u);
    }

    TEST(WindingNumber, PointsOnTrianglesAndDegenerateTriangles)
    {
        TriangleList mesh;
        AddBox(mesh.triangles, V(0, 0, 0), V(1, 1, 1));
        mesh.triangles.push_back(T(V(0.5, 0.5, 0.5), V(0.6, 0.6, 0.6), V(0.7, 0.7, 0.7))); // collinear
        const WindingNumberTree tree(mesh);
        // The twelve box triangles remain; the collinear one has no area and is not counted.
        EXPECT_EQ(tree.size(), 12u);
        // In order: a point on a face's diagonal, a corner of the box, the middle of an edge, the
        // inside of a triangle, and another point on a diagonal. Touching gives exactly 0, not
        // nearly 0, hence EXPECT_EQ.
        for (const Vec3& q : {V(0.5, 0.5, 0), V(0, 0, 0), V(0.5, 0, 0), V(1, 0.25, 0.75), V(0.3, 0.3, 0.0)})
        {
            EXPECT_EQ(tree.exact(q), 0.0);
            EXPECT_FALSE(tree.inside(q));
            EXPECT_EQ(tree.classOf(q), 0);
        }
        // This point is a corner of the collinear triangle. Were that triangle kept, touching it
        // would force the result to 0; without it the point is simply inside the box.
        EXPECT_NEAR(tree.exact(V(0.6, 0.6, 0.6)), 1.0, 1e-12);
        EXPECT_TRUE(tree.inside(V(0.6, 0.6, 0.6)));
    }

    TEST(WindingNumber, FarFieldWithinItsBound)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(-1, 1);
        int checked = 0;
        for (int cluster = 0; cluster < 40; cluster++)
        {
            // A curved patch of random triangles, or a flat one, or a random soup.
            std::vector<Tri> tris;
            // The kind and the number of triangles both follow from cluster, so flat patches have
            // 1, 4 or 7 triangles, saddles 2, 5 or 8, and soups 3, 6 or 9.
            const int kind = cluster % 3;
            for (int i = 0; i < 1 + cluster % 9; i++)
            {
                Tri t;
                for (int k = 0; k < 3; k++)
                {
                    const double x = 0.3 * unit(random), y = 0.3 * unit(random);
                    t[k] = kind == 0 ? V(x, y, 0) : kind == 1 ? V(x, y, x * x - y * y) : V(x, y, 0.3 * unit(random));
                }
                tris.push_back(t);
            }
            const Vec3 centre = V(0, 0, 0);
            // Coordinates stay within 0.3 of the centre on each axis, so no corner is farther than
            // 0.3 * sqrt(3), about 0.52. The distances below grow from 1 to 1.99 times that, then
            // from 2 to about 142 times.
            const double extent = 0.3 * std::sqrt(3.0);
            for (int p = 0; p < 200; p++)
            {
                Vec3 dir = V(unit(random), unit(random), unit(random));
                dir = dir * (1 / Norm(dir));
                // From just outside the ball that holds the patch to far away.
                const double r = extent * (p < 100 ? 1 + 0.01 * p : std::exp(0.05 * (p - 100)) + 1);
                const Vec3 q = centre + dir * r;
                const std::array<double, 2> far = WindingNumberTree::FarField(tris, q);
                // A bound that is not finite promises nothing, so there is nothing to compare.
                if (!std::isfinite(far[1])) continue;
                const double w = ReferenceW(tris, q);
                checked++;
                // The small relative and absolute allowances are for rounding only, in the bound
                // and in the reference sum.
                EXPECT_LE(std::fabs(far[0] - w), far[1] * (1 + 1e-9) + 1e-15) << "cluster " << cluster << " r " << r;
            }
        }
        // Out of 40 * 200 = 8000 points fewer than 1000 may be passed over, so the test cannot
        // succeed by refusing to give bounds.
        EXPECT_GT(checked, 7000);
    }

    TEST(WindingNumber, TreeBoundsHoldTheExactValue)
    {
        TriangleList mesh;
        mesh.triangles = Sphere(V(0.5, 0.5, 0.5), 0.3, 4);
        std::vector<Tri> hole;
        for (const Tri& t : mesh.triangles)
            if (t[0][0] < 0.7) hole.push_back(t);
        mesh.triangles = hole;
        const WindingNumberTree tree(mesh);
        std::mt19937 random(11);
        std::uniform_real_distribution<double> unit(0, 1);
        for (int p = 0; p < 300; p++)
        {
            const Vec3 q = V(unit(random), unit(random), unit(random));
            const double w = ReferenceW(mesh.triangles, q);
            EXPECT_NEAR(tree.exact(q), w, 1e-12);
            // The interval must hold the exact value however early the opening stops, not just
            // once it is narrow.
            for (const std::size_t openings : {std::size_t(1), std::size_t(10), std::size_t(100), std::size_t(100000)})
            {
                const std::array<double, 2> b = tree.bounds(q, openings);
                EXPECT_LE(b[0], w + 1e-12);
                EXPECT_GE(b[1], w - 1e-12);
            }
            // With this many openings the lower bound has to come down to the exact value.
            EXPECT_NEAR(tree.bounds(q, 100000)[0], w, 1e-12);
            EXPECT_EQ(tree.inside(q), std::fabs(w) >= 0.5);
        }
    }

    TEST(WindingNumber, SkipGridOfAnotherSizeIsAnError)
    {
        TriangleList mesh;
        AddBox(mesh.triangles, BoxLo, BoxHi);
        const WindingNumberTree tree(mesh);
        RegularGrid<unsigned char, 3> skip;
        // 64 entries for a grid of 512 voxels: the call has to throw instead of reading past the
        // end of skip.
        skip.resize(4, 4, 4);
        EXPECT_THROW(ClassifyVoxels(tree, {8, 8, 8}, GridToUnitCube(8), skip), Quor::Exception);
    }
} // namespace
