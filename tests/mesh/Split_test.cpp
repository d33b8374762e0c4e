/*
 * Checks the cutting of a simplex by a plane, where the plane is given only through one function
 * value per corner. Split appends parts with values above zero to the front list and the rest to
 * the back list, adding new corners where the function is zero along an edge. Fixed cases pin down
 * the exact parts, their order and their corner order, and a random test checks the general rules
 * of side, orientation and area.
 */
#include <gtest/gtest.h>

#include <cmath>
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
    using Tris = std::vector<Tri>;

    void ExpectPoint(const Vec3& actual, const Vec3& expected, const char* what)
    {
        // EXPECT_DOUBLE_EQ allows a difference of a few units in the last place, enough for the
        // rounding of an interpolated corner.
        for (unsigned int k = 0; k < 3; k++) EXPECT_DOUBLE_EQ(actual[k], expected[k]) << what << " coordinate " << k;
    }
    void ExpectTriangle(const Tri& actual, const Tri& expected, const char* what)
    {
        // Corners are compared position by position, so a part with the right points in a rotated
        // order fails.
        for (unsigned int k = 0; k < 3; k++) ExpectPoint(actual[k], expected[k], what);
    }

    // Splits t by the plane where coordinate `axis` equals `offset`.
    void SplitAt(const Tri& t, unsigned int axis, double offset, Tris& back, Tris& front)
    {
        // Signed distances along the axis: corners beyond the offset get positive values and go to
        // the front.
        const double values[3] = {t[0][axis] - offset, t[1][axis] - offset, t[2][axis] - offset};
        R::Split<2>(t, values, back, front);
    }
} // namespace

TEST(Split, LoneNegativeCornerGivesOneBackAndTwoFrontPartsInOrder)
{
    const Vec3 A = V(0, 0, 0), B = V(4, 0, 0), C = V(0, 4, 2);
    const double values[3] = {1, 1, -1};
    Tris back, front;
    R::Split<2>(T(A, B, C), values, back, front);

    // Y is where the function is zero on BC, Z on AC; with values +1 and -1 both are midpoints.
    const Vec3 Y = (B + C) * 0.5, Z = (A + C) * 0.5;
    // Cutting off corner C leaves the quadrilateral A, B, Y, Z, which the diagonal AY divides into
    // two triangles. That is why the side with two corners gets two parts.
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(front.size(), 2u);
    ExpectTriangle(back[0], T(Z, Y, C), "back[0]");
    ExpectTriangle(front[0], T(A, Y, Z), "front[0]");
    ExpectTriangle(front[1], T(A, B, Y), "front[1]");
}

TEST(Split, AppendsAfterExistingEntries)
{
    const Tri marker = T(V(9, 9, 9), V(9, 9, 8), V(9, 8, 9));
    Tris back = {marker}, front = {marker, marker};
    const double values[3] = {1, 1, -1};
    R::Split<2>(T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)), values, back, front);
    // One part is added to the single back marker and two to the two front markers, so Split must
    // not clear the lists it is given.
    ASSERT_EQ(back.size(), 2u);
    ASSERT_EQ(front.size(), 4u);
    ExpectTriangle(back[0], marker, "kept back entry");
    ExpectTriangle(front[1], marker, "kept front entry");
}

TEST(Split, WholeSimplexCasesByValueSigns)
{
    const Tri t = T(V(0, 0, 0), V(1, 0, 0), V(0, 1, 0));
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        double values[3];
        // No case has both a positive and a negative value, so nothing is cut. One positive value
        // is enough for the front, and without any the triangle goes to the back.
        bool toBack;
    } cases[] = {
        {{0, 0, 0}, true},       // in the plane: back
        {{-1, 0, -2}, true},     // nowhere positive
        {{0, 2, 0}, false},      // touching from the positive side
        {{1, 2, 3}, false},      // all positive
        {{nan, nan, nan}, true}, // not a number is neither positive nor negative
        {{nan, 1, 0}, false},    {{nan, -1, 0}, true},
    };
    for (const auto& c : cases)
    {
        Tris back, front;
        R::Split<2>(t, c.values, back, front);
        SCOPED_TRACE(testing::Message() << c.values[0] << ", " << c.values[1] << ", " << c.values[2]);
        // Both sizes are checked, so a triangle stored on both sides, or on neither, fails.
        ASSERT_EQ(back.size(), c.toBack ? 1u : 0u);
        ASSERT_EQ(front.size(), c.toBack ? 0u : 1u);
        ExpectTriangle(c.toBack ? back[0] : front[0], t, "whole");
    }
}

TEST(Split, OneCornerOnThePlaneGivesExactlyTwoParts)
{
    // Corner 1 on the plane x = 1, the others on opposite sides: the cut runs from corner 1 to
    // the point X = (1, 1.5, 0) on the edge from corner 0 to corner 2.
    const Vec3 A = V(0, 0, 0), B = V(1, 3, 0), C = V(3, 4.5, 0);
    Tris back, front;
    // The values are -1, 0 and 2, so the zero on the edge from A to C lies one third of the way,
    // at (1, 1.5, 0). Corner B belongs to both parts, and no part without area may be added.
    SplitAt(T(A, B, C), 0, 1.0, back, front);
    const Vec3 X = V(1, 1.5, 0);
    ASSERT_EQ(back.size(), 1u);
    ASSERT_EQ(front.size(), 1u);
    ExpectTriangle(back[0], T(A, B, X), "back");
    ExpectTriangle(front[0], T(X, B, C), "front");
}

TEST(Split, SegmentsAndPoints)
{
    const Simplex<double, 3, 1> segment{{V(0, 0, 0), V(2, 4, 6)}};
    {
        // The zero lies at 3 / (3 + 1) = 0.75 of the way from the first end. Both parts must keep
        // the segment's direction.
        const double values[2] = {3, -1};
        std::vector<Simplex<double, 3, 1>> back, front;
        R::Split<1>(segment, values, back, front);
        ASSERT_EQ(back.size(), 1u);
        ASSERT_EQ(front.size(), 1u);
        const Vec3 X = V(1.5, 3, 4.5); // three quarters of the way
        ExpectPoint(back[0][0], X, "back start");
        ExpectPoint(back[0][1], segment[1], "back end");
        ExpectPoint(front[0][0], segment[0], "front start");
        ExpectPoint(front[0][1], X, "front end");
    }
    const Simplex<double, 3, 0> point{{V(1, 2, 3)}};
    for (const double value : {-1.0, 0.0, 1.0})
    {
        std::vector<Simplex<double, 3, 0>> back, front;
        // A point has a single corner, so the address of one value serves as the whole array. A
        // value of zero counts as back, as it does for triangles.
        R::Split<0>(point, &value, back, front);
        EXPECT_EQ(front.size(), value > 0 ? 1u : 0u) << value;
        EXPECT_EQ(back.size(), value > 0 ? 0u : 1u) << value;
    }
}

// Random triangles cut by random planes: the parts lie on their side, keep the orientation and
// add up to the triangle's area.
TEST(Split, PartsCoverTheTriangleOnTheirSideWithItsOrientation)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> coordinate(-1, 1);
    const auto randomPoint = [&] { return V(coordinate(random), coordinate(random), coordinate(random)); };
    int crossings = 0;
    for (int trial = 0; trial < 2000; trial++)
    {
        const Tri t = T(randomPoint(), randomPoint(), randomPoint());
        const Vec3 n = randomPoint();
        // A small offset keeps the plane near the origin, where the random triangles are, so that
        // many of them are really cut.
        const double offset = coordinate(random) * 0.3;
        double values[3];
        for (unsigned int k = 0; k < 3; k++) values[k] = Vec3::Dot(n, t[k]) - offset;
        Tris back, front;
        R::Split<2>(t, values, back, front);
        crossings += !back.empty() && !front.empty();
        // At most one side is a quadrilateral, which gives two triangles, and the other is a
        // single triangle.
        ASSERT_LE(back.size() + front.size(), 3u);

        double area = 0;
        // The function values grow with the length of n, so the allowed rounding error grows with
        // it.
        const double scale = Norm(n) * 1e-12;
        for (const Tris* side : {&back, &front})
            for (const Tri& part : *side)
            {
                area += Area(part);
                for (unsigned int k = 0; k < 3; k++)
                {
                    const double value = Vec3::Dot(n, part[k]) - offset;
                    // Negating the value for the front side lets one comparison serve both sides:
                    // back values must not be above zero, front values not below it.
                    EXPECT_LE(side == &back ? value : -value, scale) << "trial " << trial;
                }
                EXPECT_TRUE(Area(part) < 1e-9 || Vec3::Dot(Normal(part), Normal(t)) > 0) << "trial " << trial;
            }
        EXPECT_NEAR(area, Area(t), 1e-12) << "trial " << trial;
    }
    EXPECT_GT(crossings, 500); // the table above exercised the cutting path
}
