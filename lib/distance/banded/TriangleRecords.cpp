/*
 * Turns a triangle into the stored values that closest-point queries read, in two stages. The
 * key's constructor derives edge vectors, inverse Gram matrix and edge projections from the
 * corners; the compact record then copies those values from the key instead of recomputing them,
 * which keeps distances from both forms identical to the bit. Queries on the key go through the
 * shared nearest-point routine.
 */
#include "lib/distance/banded/TriangleRecords.h"

namespace Quor
{
    TriangleKey::TriangleKey(const Simplex<double, 3, 2>& triangle)
    {
        using P = Point<double, 3>;
        origin = triangle[0];
        e1 = triangle[1] - triangle[0];
        e2 = triangle[2] - triangle[0];
        const double g00 = P::Dot(e1, e1), g01 = P::Dot(e1, e2), g10 = P::Dot(e2, e1), g11 = P::Dot(e2, e2);
        // Not guarded against a zero determinant: corners on one line can make this infinite, and
        // the weights then stop being numbers.
        const double s = 1 / (g00 * g11 - g10 * g01);
        inverseGram(0, 0) = s * g11;
        inverseGram(0, 1) = s * -g01;
        inverseGram(1, 0) = s * -g10;
        inverseGram(1, 1) = s * g00;

        // The order fixes which edge answers for which negative weight, so it must match the
        // indices NearestPoint passes.
        const P starts[3] = {triangle[1], triangle[0], triangle[0]};
        const P ends[3] = {triangle[2], triangle[2], triangle[1]};
        for (unsigned int j = 0; j < 3; j++)
        {
            edges[j].start = starts[j];
            edges[j].direction = ends[j] - starts[j];
            SquareMatrix<double, 1> squareLength;
            squareLength(0, 0) = P::Dot(edges[j].direction, edges[j].direction);
            bool inverted = false;
            edges[j].inverseSquareLength = squareLength.Inverse(inverted)(0, 0);
        }
    }

    Point<double, 3> TriangleKey::ClosestPoint(const Point<double, 3>& q) const
    {
        Point<double, 3> nearest;
        NearestFeature feature;
        NearestPoint(
            q, origin, e1, e2, inverseGram(0, 0), inverseGram(0, 1), inverseGram(1, 0), inverseGram(1, 1),
            [this, &q](unsigned int j, double, double)
            {
                // Projects afresh for each edge, whereas the compact record reuses r1 and r2 for
                // the edges from v0; the operands are equal, so the bits agree.
                const Edge& edge = edges[j];
                return Point<double, 3>::Dot(q - edge.start, edge.direction) * edge.inverseSquareLength;
            },
            nearest, feature);
        return nearest;
    }

    CompactTriangle CompactTriangle::Of(const TriangleKey& key)
    {
        using P = Point<double, 3>;
        CompactTriangle triangle;
        const P a = key.origin, b = key.origin + key.e1, c = key.origin + key.e2;
        P centre;
        // Starting at 1 keeps the slack at 1e-9 or more, even for tiny triangles near the origin.
        double size = 1;
        for (unsigned int k = 0; k < 3; k++)
        {
            triangle.centre[k] = static_cast<float>((a[k] + b[k] + c[k]) / 3);
            // Read back from the float, so the radius is measured from the rounded centre that
            // later tests use.
            centre[k] = triangle.centre[k];
            size = std::max(size, std::abs(centre[k]));
        }
        const double r =
            std::sqrt(std::max({SquareDistance(a, centre), SquareDistance(b, centre), SquareDistance(c, centre)}));
        size = std::max(size, r);
        const double radius = r + 1e-9 * size;
        triangle.radius = static_cast<float>(radius);
        // The cast may round down and shrink the ball. For r = 0.5 and size 1, radius 0.500000001
        // becomes 0.5f, which is lifted to about 0.50000006.
        if (triangle.radius < radius)
            triangle.radius = std::nextafter(triangle.radius, std::numeric_limits<float>::infinity());
        // A triangle with a coordinate that is not finite is never skipped.
        if (!std::isfinite(radius) || !std::isfinite(triangle.radius))
            triangle.radius = std::numeric_limits<float>::infinity();

        triangle.origin = key.origin;
        triangle.gram00 = key.inverseGram(0, 0);
        triangle.gram01 = key.inverseGram(0, 1);
        triangle.gram11 = key.inverseGram(1, 1);
        triangle.e1 = key.e1;
        triangle.e2 = key.e2;
        triangle.inverse0 = key.edges[0].inverseSquareLength;
        triangle.inverse1 = key.edges[1].inverseSquareLength;
        triangle.inverse2 = key.edges[2].inverseSquareLength;
        triangle.v1 = key.edges[0].start;
        triangle.direction0 = key.edges[0].direction;
        return triangle;
    }
} // namespace Quor
