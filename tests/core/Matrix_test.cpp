/*
 * Checks small fixed-size matrices on cases that can be worked out by hand: element layout, order
 * of composition, division by the homogeneous coordinate, inversion and conversion to float. The
 * helpers build transforms from a 3x3 part and a translation, and compare points coordinate by
 * coordinate. In the inversion tests the success flag holds the opposite of the expected outcome
 * before a call, so an inversion that left it untouched would be noticed.
 */
#include <gtest/gtest.h>

#include "lib/core/Matrix.h"

using namespace Quor;

namespace
{
    XForm<double, 4> Translation(double x, double y, double z)
    {
        return MakeXForm(SquareMatrix<double, 3>::Identity(), Point<double, 3>{{x, y, z}});
    }
    XForm<double, 4> Scaling(double s)
    {
        return MakeXForm(SquareMatrix<double, 3>::Identity() * s, Point<double, 3>{});
    }
    void ExpectPoint(const Point<double, 3>& p, double x, double y, double z)
    {
        EXPECT_DOUBLE_EQ(p[0], x);
        EXPECT_DOUBLE_EQ(p[1], y);
        EXPECT_DOUBLE_EQ(p[2], z);
    }
} // namespace

TEST(Matrix, DefaultIsZeroAndStorageIsColumnMajor)
{
    SquareMatrix<double, 4> m;
    for (double v : m.coords) EXPECT_EQ(v, 0);
    m(1, 3) = 5;
    // Column 3 starts at 3 * 4 = 12, so its row 1 is element 13; stored by rows, the value would
    // be at 1 * 4 + 3 = 7.
    EXPECT_EQ(m.coords[3 * 4 + 1], 5);
    const XForm<double, 4> t = Translation(1, 2, 3);
    EXPECT_EQ(t.coords[12], 1);
    EXPECT_EQ(t.coords[14], 3);
    EXPECT_EQ(t.coords[15], 1);
}

TEST(Matrix, MultiplyOnTheRight)
{
    const Point<double, 3> p{{1, 1, 1}};
    // The right factor acts first: (1, 1, 1) doubles to (2, 2, 2) and then moves to (3, 2, 2). In
    // the other order it moves to (2, 1, 1) and then doubles to (4, 2, 2).
    ExpectPoint(XForm<double, 4>(Translation(1, 0, 0) * Scaling(2)) * p, 3, 2, 2);
    ExpectPoint(XForm<double, 4>(Scaling(2) * Translation(1, 0, 0)) * p, 4, 2, 2);
}

TEST(Matrix, HomogeneousDivision)
{
    XForm<double, 4> m = XForm<double, 4>::Identity();
    // The fourth coordinate of the product becomes 2, so (2, 4, 6) must come back halved.
    m(3, 3) = 2;
    ExpectPoint(m * Point<double, 3>{{2, 4, 6}}, 1, 2, 3);
}

TEST(Inverse, IdentityAndPivotingExample)
{
    bool success = false;
    const SquareMatrix<double, 4> id = SquareMatrix<double, 4>::Identity();
    const SquareMatrix<double, 4> inv = id.Inverse(success);
    EXPECT_TRUE(success);
    for (int i = 0; i < 16; i++) EXPECT_EQ(inv.coords[i], id.coords[i]);

    SquareMatrix<double, 4> a;
    // Entry (0, 0) is zero although the matrix is invertible, so elimination needs a row exchange
    // before it can divide. Column 0 offers 2 and -2, which tie in magnitude.
    const double rows[4][4] = {{0, 1, 0, 0}, {2, 0, 0, 0}, {-2, 0, 1, 0}, {0, 0, 0, 1}};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) a(r, c) = rows[r][c];
    success = false;
    const SquareMatrix<double, 4> ai = a.Inverse(success);
    EXPECT_TRUE(success);
    const SquareMatrix<double, 4> product = a * ai;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_NEAR(product(r, c), r == c ? 1 : 0, 1e-15);
}

TEST(Inverse, RandomMatricesInvert)
{
    std::srand(7);
    for (int trial = 0; trial < 50; trial++)
    {
        SquareMatrix<double, 4> a;
        // Entries lie in [-0.5, 0.5]. Such matrices can be poorly conditioned, hence a looser
        // tolerance than in the exact example above.
        for (double& v : a.coords) v = std::rand() / double(RAND_MAX) - 0.5;
        bool success = false;
        const SquareMatrix<double, 4> product = a.Inverse(success) * a;
        ASSERT_TRUE(success);
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) EXPECT_NEAR(product(r, c), r == c ? 1 : 0, 1e-9);
    }
}

TEST(Inverse, SingularGivesZerosAndOneWarning)
{
    SquareMatrix<double, 4> a = SquareMatrix<double, 4>::Identity();
    a(0, 0) = 0; // first column all zero
    bool success = true;
    testing::internal::CaptureStderr();
    const SquareMatrix<double, 4> inv = a.Inverse(success);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
    EXPECT_FALSE(success);
    // A failed inversion must return zeros, not a half-reduced matrix.
    for (double v : inv.coords) EXPECT_EQ(v, 0);
}

TEST(Inverse, OneByOne)
{
    SquareMatrix<double, 1> four;
    four(0, 0) = 4;
    bool success = false;
    EXPECT_EQ(four.Inverse(success)(0, 0), 0.25);
    EXPECT_TRUE(success);

    SquareMatrix<double, 1> zero;
    testing::internal::CaptureStderr();
    EXPECT_EQ(zero.Inverse(success)(0, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[WARNING] Failed to invert matrix\n");
    EXPECT_FALSE(success);
}

TEST(ConvertXForm, NearestFloatAtSamePosition)
{
    XForm<double, 4> m;
    // 0.1 is exact in neither type, so the conversion has to round to the float that the literal
    // 0.1f denotes.
    m.coords[6] = 0.1;
    const XForm<float, 4> f = ConvertXForm<float>(m);
    EXPECT_EQ(f.coords[6], 0.1f);
    EXPECT_EQ(f.coords[0], 0.f);
}
