/*
 * Checks the precomputed per-triangle data and the closest-point query that works from it. The
 * stored fields are compared with values derived from the corners, then ClosestPoint is tried on
 * hand-worked cases and on random ones against TriangleDistance2. That reference is itself checked
 * against dense sampling, so the two do not merely confirm each other. The last test fixes what
 * happens when two corners coincide.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "lib/distance/banded/TriangleRecords.h"
#include "tests/distance/DistanceTestSupport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    Simplex<double, 3, 2> Tri(const Vec3& a, const Vec3& b, const Vec3& c)
    {
        Simplex<double, 3, 2> t;
        t[0] = a;
        t[1] = b;
        t[2] = c;
        return t;
    }

    // A tolerance of 0 demands exact equality, which the tests use for fields that are plain
    // copies or single differences of the corners.
    void ExpectPoint(const Vec3& actual, const Vec3& expected, double tolerance = 1e-14)
    {
        for (unsigned int d = 0; d < 3; d++) EXPECT_NEAR(actual[d], expected[d], tolerance) << "coordinate " << d;
    }
} // namespace

TEST(TriangleKey, StoresOriginEdgesInverseGramAndEdgeRecords)
{
    const Vec3 v0 = V(0.1, 0.2, 0.3), v1 = V(0.7, 0.25, 0.35), v2 = V(0.2, 0.9, 0.1);
    const TriangleKey key(Tri(v0, v1, v2));
    ExpectPoint(key.origin, v0, 0);
    ExpectPoint(key.e1, v1 - v0, 0);
    ExpectPoint(key.e2, v2 - v0, 0);
    // The stored matrix times the Gram matrix is the identity.
    const double g[2][2] = {{Dot(key.e1, key.e1), Dot(key.e1, key.e2)}, {Dot(key.e2, key.e1), Dot(key.e2, key.e2)}};
    for (unsigned int r = 0; r < 2; r++)
        for (unsigned int c = 0; c < 2; c++)
            EXPECT_NEAR(key.inverseGram(r, 0) * g[0][c] + key.inverseGram(r, 1) * g[1][c], r == c ? 1.0 : 0.0, 1e-12);
    // Edge j is the one opposite corner j, and it starts at the corner with the lower index: v1 to
    // v2, v0 to v2, v0 to v1.
    const Vec3 starts[3] = {v1, v0, v0}, ends[3] = {v2, v2, v1};
    for (unsigned int j = 0; j < 3; j++)
    {
        ExpectPoint(key.edges[j].start, starts[j], 0);
        ExpectPoint(key.edges[j].direction, ends[j] - starts[j], 0);
        EXPECT_DOUBLE_EQ(key.edges[j].inverseSquareLength, 1 / Square(ends[j] - starts[j]));
    }
}

TEST(TriangleKey, ClosestPointOfTheUnitRightTriangle)
{
    const TriangleKey key(Tri(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)));
    const struct
    {
        Vec3 query, expected;
    } cases[] = {
        {V(0.2, 0.2, 1), V(0.2, 0.2, 0)},   // above the interior
        {V(2, 2, 0), V(0.5, 0.5, 0)},       // beyond the hypotenuse
        {V(-1, -1, 0), V(0, 0, 0)},         // beyond the corner v0
        {V(3, -1, 2), V(1, 0, 0)},          // beyond the corner v1
        {V(-0.5, 0.25, -1), V(0, 0.25, 0)}, // beside the edge v0 v2
        {V(0.3, 0.1, 0), V(0.3, 0.1, 0)},   // in the triangle
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.query[0] << " " << c.query[1] << " " << c.query[2]);
        // For the query (2, 2, 0) the weights are (-3, 2, 2), so the answer lies on the edge
        // opposite v0; the parameter from v1 is (-1 + 2) / 2 = 0.5, which gives (0.5, 0.5, 0).
        ExpectPoint(key.ClosestPoint(c.query), c.expected);
    }
}

TEST(TriangleKey, TwoNegativeWeightsTakeTheNearerEdge)
{
    // The weights of q are (-0.5, -1.5, 3): the edge opposite v0 would give v2 at squared
    // distance 20, but v0 itself, on the edge opposite v1, is at 18.
    const TriangleKey key(Tri(V(0, 0, 0), V(4, 0, 0), V(1, 1, 0)));
    // On the edge from v1 to v2 the parameter is 24 / 10 = 2.4, clamped to 1, which is v2. On the
    // edge from v0 to v2 it is (-3 + 3) / 2 = 0, which is v0.
    const Vec3 q = V(-3, 3, 0);
    ExpectPoint(key.ClosestPoint(q), V(0, 0, 0));
    EXPECT_NEAR(Square(key.ClosestPoint(q) - q), 18.0, 1e-12);
}

TEST(TriangleKey, RandomQueriesMatchTheClassicalDistance)
{
    // The fixed seed makes a failing case number reproducible from run to run.
    std::mt19937 random(2024);
    std::uniform_real_distribution<double> corner(-1.0, 1.0), near(-1.5, 1.5), far(-20.0, 20.0);
    for (int i = 0; i < 4000; i++)
    {
        Vec3 v[3];
        for (Vec3& p : v) p = V(corner(random), corner(random), corner(random));
        // The third corner sits at the middle of the first edge, lifted by at most 0.001, so the
        // Gram matrix is close to singular.
        if (i % 4 == 0) v[2] = v[0] + (v[1] - v[0]) * 0.5 + V(0, 0, 1e-3 * corner(random)); // slivers
        const TriangleKey key(Tri(v[0], v[1], v[2]));
        auto& spread = i % 3 == 0 ? far : near;
        Vec3 q = V(spread(random), spread(random), spread(random));
        if (i % 5 == 0) // in the triangle's plane, where only the edges matter
        {
            const Vec3 n = Cross(v[1] - v[0], v[2] - v[0]);
            // Removes the part of q - v0 along the normal. Dividing by the squared length of n
            // means that n need not be normalized.
            q = q - n * (Dot(q - v[0], n) / Square(n));
        }
        const Vec3 c = key.ClosestPoint(q);
        const double expected = TriangleDistance2(q, v[0], v[1], v[2]);
        // Far queries reach squared distances above 1000, where rounding grows with the value, so
        // the tolerance is relative there and absolute below 1.
        const double scale = std::max(1.0, expected);
        // Both checks are needed: a point off the triangle can have the right distance to q, and a
        // point on the triangle need not be the nearest.
        ASSERT_NEAR(Square(c - q), expected, 1e-9 * scale) << "case " << i;
        ASSERT_NEAR(TriangleDistance2(c, v[0], v[1], v[2]), 0.0, 1e-9 * scale) << "case " << i; // on the triangle
    }
}

TEST(TriangleKey, ReferenceDistanceAgreesWithDenseSampling)
{
    // The reference formula itself, checked against the minimum over a fine barycentric lattice.
    std::mt19937 random(77);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 20; i++)
    {
        Vec3 v[3];
        for (Vec3& p : v) p = V(u(random), u(random), u(random));
        const Vec3 q = V(2 * u(random), 2 * u(random), 2 * u(random));
        const int steps = 400;
        double sampled = INFINITY;
        for (int a = 0; a <= steps; a++)
            for (int b = 0; a + b <= steps; b++)
            {
                const double s = double(a) / steps, t = double(b) / steps;
                sampled = std::min(sampled, Square(q - (v[0] + (v[1] - v[0]) * s + (v[2] - v[0]) * t)));
            }
        const double reference = TriangleDistance2(q, v[0], v[1], v[2]);
        // The lattice points lie in the triangle, so their minimum cannot be less than the true
        // one except by rounding.
        EXPECT_LE(reference, sampled + 1e-12);
        // An edge is at most 2 * sqrt(3), about 3.46, long, so lattice neighbours are at most
        // 0.0087 apart and the sampled distance exceeds the true one by no more than that.
        EXPECT_NEAR(std::sqrt(reference), std::sqrt(sampled), 2e-2);
    }
}

TEST(TriangleKey, ZeroLengthEdgeWarnsAndKeepsAZeroReciprocal)
{
    testing::internal::CaptureStderr();
    const TriangleKey key(Tri(V(0, 0, 0), V(0, 0, 0), V(1, 0, 0)));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[WARNING] Failed to invert matrix\n");
    // Edge 2 joins the coinciding corners v0 and v1. Its reciprocal is kept at 0 where a plain
    // division would give infinity, while the other two edges both have length 1.
    EXPECT_EQ(key.edges[2].inverseSquareLength, 0.0);
    EXPECT_EQ(key.edges[0].inverseSquareLength, 1.0);
    EXPECT_EQ(key.edges[1].inverseSquareLength, 1.0);
    // Its Gram determinant is zero: the weights, and so the point, are not numbers.
    EXPECT_TRUE(std::isnan(key.ClosestPoint(V(0.5, 1, 0))[0]));
}
