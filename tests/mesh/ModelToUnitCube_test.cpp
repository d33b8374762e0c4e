/*
 * Checks how a mesh is fitted into the unit cube for rasterizing, and the two complexes that serve
 * corners by index and under a transform. Meshes are built in a TestMesh and passed as an indexed
 * complex to _ModelToUnitCube; the returned matrix is then applied to points whose images are
 * known by hand or from a separately written formula. The last test feeds input that admits no fit
 * and matches the text of the exception, down to the function that reports it.
 */
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

#include "lib/mesh/Rasterizer.h"
#include "tests/mesh/MeshTestSupport.h"

using namespace Quor;
using namespace QuorTest;

namespace
{
    using R = Rasterizer<double, 3>;

    // A tolerance of 0 demands equal coordinates, and a NaN fails at any tolerance.
    void ExpectNear(const Vec3& actual, const Vec3& expected, double tolerance)
    {
        for (unsigned int k = 0; k < 3; k++) EXPECT_NEAR(actual[k], expected[k], tolerance) << "coordinate " << k;
    }
} // namespace

TEST(SimplicialComplex, IndexedComplexFollowsTheIndexOrder)
{
    const std::vector<Vec3> vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)};
    // The second triangle reverses the first and the third repeats a vertex, so a complex that
    // sorted or merged indices would fail.
    const std::vector<SimplexIndex<2, int>> triangles = {{{0, 1, 2}}, {{0, 2, 1}}, {{3, 3, 1}}};
    const IndexedSimplicialComplex<double, 3, 2, int> complex(vertices, triangles);
    ASSERT_EQ(complex.size(), 3u);
    for (std::size_t i = 0; i < triangles.size(); i++)
        for (unsigned int k = 0; k < 3; k++) ExpectNear(complex[i][k], vertices[triangles[i][k]], 0);
}

TEST(SimplicialComplex, TransformedComplexMovesEveryCornerHomogeneously)
{
    TestMesh mesh;
    mesh.add(T(V(1, 2, 3), V(-1, 0, 4), V(2, 2, 2)));
    mesh.add(T(V(0, 0, 0), V(5, 0, 0), V(0, 0, 5)));
    const auto inner = mesh.complex();
    // Scale 2, shift (1, -1, 0.5), and a homogeneous weight of 2 that halves everything.
    XForm<double, 4> m = MakeXForm(SquareMatrix<double, 3>::Identity() * 2.0, V(1, -1, 0.5));
    m(3, 3) = 2;
    const TransformedSimplicialComplex<double, 3, 2> moved(inner, m);
    ASSERT_EQ(moved.size(), inner.size());
    for (std::size_t i = 0; i < inner.size(); i++)
        for (unsigned int k = 0; k < 3; k++)
        {
            const Vec3 p = inner[i][k];
            // Twice the point plus the shift, divided by the weight: for x = 1 that is (2 * 1 + 1)
            // / 2 = 1.5, which is x + 0.5.
            ExpectNear(moved[i][k], V(p[0] + 0.5, p[1] - 0.5, p[2] + 0.25), 1e-15);
        }
}

TEST(ModelToUnitCube, FitsTheExampleTriangleIntoTheMiddleHalf)
{
    TestMesh mesh;
    mesh.add(T(V(0, 0, 0), V(2, 0, 0), V(0, 1, 0)));
    // The box is 2 x 1 x 0 with centre (1, 0.5, 0), so the factor is 1 / (2 * 2) = 0.25. The
    // origin's y goes to (0 - 0.5) * 0.25 + 0.5 = 0.375, and the flat z lands at 0.5.
    const XForm<double, 4> m = R::_ModelToUnitCube(mesh.complex(), 2);
    ExpectNear(m * V(0, 0, 0), V(0.25, 0.375, 0.5), 1e-15);
    ExpectNear(m * V(2, 0, 0), V(0.75, 0.375, 0.5), 1e-15);
    ExpectNear(m * V(0, 1, 0), V(0.25, 0.625, 0.5), 1e-15);
    // A uniform scale with no rotation: the linear part is 0.25 times the identity.
    for (unsigned int r = 0; r < 3; r++)
        for (unsigned int c = 0; c < 3; c++) EXPECT_EQ(m(r, c), r == c ? 0.25 : 0.0);
    EXPECT_EQ(m(3, 3), 1.0);
}

// Against the fit computed directly: p -> (p - centre) / (extent * scale) + 0.5.
TEST(ModelToUnitCube, CentresTheBoxAndGivesItsLongestSideLengthOneOverScale)
{
    std::mt19937 random(3);
    std::uniform_real_distribution<double> coordinate(-50, 20);
    // Scale 1 fills the cube along the longest side, and 0.5 lets the box reach outside it, to
    // [-0.5, 1.5].
    for (const double scale : {1.0, 2.0, 0.5, 3.25})
    {
        TestMesh mesh;
        // The factors 0.3 and 0.1 hold the spreads of y and z to at most 21 and 7, while 60
        // samples of x are drawn over a range of 70. That makes x the longest side, which the last
        // two checks rely on.
        for (int i = 0; i < 20; i++)
            mesh.add(T(V(coordinate(random), coordinate(random) * 0.3, coordinate(random) * 0.1),
                       V(coordinate(random), coordinate(random) * 0.3, coordinate(random) * 0.1),
                       V(coordinate(random), coordinate(random) * 0.3, coordinate(random) * 0.1)));
        Vec3 lo = mesh.vertices[0], hi = mesh.vertices[0];
        for (const Vec3& p : mesh.vertices)
            for (unsigned int k = 0; k < 3; k++)
            {
                lo[k] = std::min(lo[k], p[k]);
                hi[k] = std::max(hi[k], p[k]);
            }
        // One extent for all three axes keeps the mesh's proportions.
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        const XForm<double, 4> m = R::_ModelToUnitCube(mesh.complex(), scale);
        for (const Vec3& p : mesh.vertices)
            ExpectNear(m * p, (p - (lo + hi) * 0.5) * (1 / (extent * scale)) + V(0.5, 0.5, 0.5), 1e-12);
        // The longest side (x here) spans [0.5 - 0.5 / scale, 0.5 + 0.5 / scale].
        EXPECT_NEAR((m * lo)[0], 0.5 - 0.5 / scale, 1e-12);
        EXPECT_NEAR((m * hi)[0], 0.5 + 0.5 / scale, 1e-12);
    }
}

TEST(ModelToUnitCube, RefusesWhatCannotBeFitted)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A regular expression, hence the escaped brackets and dots. It leaves the line number open
    // and stops just before the message, which each check appends.
    const char* const where =
        "\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n +Quor::Rasterizer<double,3>::_ModelToUnitCube\n +";

    TestMesh empty;
    EXPECT_TRUE(ThrowsMatching([&] { R::_ModelToUnitCube(empty.complex(), 2); },
                               std::string(where) + "Empty simplicial complex"));

    // Zero extent means zero along all three axes: the example triangle above is flat in z and
    // still fits.
    TestMesh point; // every corner at one place
    point.add(T(V(1, 2, 3), V(1, 2, 3), V(1, 2, 3)));
    point.add(T(V(1, 2, 3), V(1, 2, 3), V(1, 2, 3)));
    EXPECT_TRUE(
        ThrowsMatching([&] { R::_ModelToUnitCube(point.complex(), 2); }, std::string(where) + "Mesh has zero extent"));

    // The bad value sits in the second triangle, so the report must give index 1, counted from 0.
    // A box built with std::min as above would pass over a NaN, because comparisons with it are
    // false.
    for (const double bad : {nan, inf, -inf})
    {
        TestMesh mesh;
        mesh.add(T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
        mesh.add(T(V(0, 0, 0), V(1, bad, 0), V(0, 1, 0)));
        EXPECT_TRUE(ThrowsMatching([&] { R::_ModelToUnitCube(mesh.complex(), 2); },
                                   std::string(where) + "Mesh has a non-finite coordinate: triangle 1"));
    }

    TestMesh mesh;
    mesh.add(T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
    EXPECT_TRUE(ThrowsMatching([&] { R::_ModelToUnitCube(mesh.complex(), 0); },
                               std::string(where) + "Scale must be positive: 0"));
    EXPECT_TRUE(ThrowsMatching([&] { R::_ModelToUnitCube(mesh.complex(), -1.5); },
                               std::string(where) + "Scale must be positive: -1.5"));
    // NaN gets the same message as zero and negative scales; how it is printed is left open.
    EXPECT_TRUE(ThrowsMatching([&] { R::_ModelToUnitCube(mesh.complex(), nan); },
                               std::string(where) + "Scale must be positive: "));
    // Infinity is positive, so it is told apart by a message of its own.
    EXPECT_TRUE(ThrowsMatching([&] { R::_ModelToUnitCube(mesh.complex(), inf); },
                               std::string(where) + "Scale must be finite: inf"));

    // Finite corners whose box is wider than the double range.
    TestMesh huge;
    // The width 1e308 - (-1e308) = 2e308 exceeds the largest double, about 1.8e308, and becomes
    // infinity.
    huge.add(T(V(-1e308, 0, 0), V(1e308, 0, 0), V(0, 1, 0)));
    EXPECT_TRUE(ThrowsMatching([&] { R::_ModelToUnitCube(huge.complex(), 2); },
                               std::string(where) + "Mesh extent cannot be fitted into the unit cube: inf"));
}
