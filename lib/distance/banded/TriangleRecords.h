// What the banded path knows of a triangle and of a voxel's nearest triangle.
//
// TriangleKey holds what closest-point queries against one triangle need, computed once;
// CompactTriangle is the 192-byte record of a key that the band search and the sweeps read, with
// a bounding ball for skipping far triangles. Both measure through one nearest-point routine, so
// their distances are the same bits. NearestTriangle is the per-voxel result. Coordinates are
// those of the banded path's frame (PathFrame, GridFrames.h) wherever it uses these.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "lib/core/Matrix.h"
#include "lib/core/Point.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    inline double SquareDistance(const Point<double, 3>& a, const Point<double, 3>& b)
    {
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        return dx * dx + dy * dy + dz * dz;
    }

    // Where on a triangle its nearest point to a query lies: inside its face, on the edge opposite
    // corner `index` (not at either end), or at corner `index`.
    struct NearestFeature
    {
        enum Kind : unsigned char
        {
            Face,
            Edge,
            Corner
        } kind = Face;
        unsigned char index = 0;

        // From the barycentric weights of the nearest point: the corners of weight 0 are the
        // ones it is away from. Weights that are not numbers count as the face.
        static NearestFeature Of(const double weights[3])
        {
            const int zeros = (weights[0] == 0) + (weights[1] == 0) + (weights[2] == 0);
            if (zeros == 1) return {Edge, static_cast<unsigned char>(weights[0] == 0 ? 0 : (weights[1] == 0 ? 1 : 2))};
            if (zeros == 2)
                return {Corner, static_cast<unsigned char>(weights[0] != 0 ? 0 : (weights[1] != 0 ? 1 : 2))};
            return {};
        }
    };

    // The nearest point of a triangle to q and its squared distance, from the triangle's
    // stored values: origin v0, edges e1 and e2, the inverse Gram entries g00, g01, g10, g11,
    // and `edgeParameter(j, r1, r2)`, the parameter along edge j of q's projection, given
    // r1 = (q - v0).e1 and r2 = (q - v0).e2. The weights of q's projection onto the plane
    // decide: inside the triangle the projection itself; otherwise the nearest of the clamped
    // projections onto the edges whose opposite weight is negative. TriangleKey and the
    // compact records both measure through this one routine, so their results are the same
    // bits. `feature` says where the nearest point lies.
    template <typename EdgeParameter>
    inline double NearestPoint(const Point<double, 3>& q, const Point<double, 3>& origin, const Point<double, 3>& e1,
                               const Point<double, 3>& e2, double g00, double g01, double g10, double g11,
                               EdgeParameter edgeParameter, Point<double, 3>& nearest, NearestFeature& feature)
    {
        using P = Point<double, 3>;
        const P d = q - origin;
        const double r1 = P::Dot(d, e1), r2 = P::Dot(d, e2);
        double weights[3];
        weights[1] = g00 * r1 + g01 * r2;
        weights[2] = g10 * r1 + g11 * r2;
        weights[0] = 1 - weights[1] - weights[2];
        const auto point = [&](const double w[3]) { return origin * (w[0] + w[1] + w[2]) + e1 * w[1] + e2 * w[2]; };
        if (!(weights[0] < 0 || weights[1] < 0 || weights[2] < 0))
        {
            nearest = point(weights);
            feature = NearestFeature::Of(weights);
            return SquareDistance(nearest, q);
        }

        // The projection lies outside. The nearest point is then on an edge that faces it, one
        // whose opposite weight is negative; when two do, the nearer of the two answers wins.
        double bestDistance2 = 0;
        bool found = false;
        for (unsigned int j = 0; j < 3; j++)
        {
            if (!(weights[j] < 0)) continue;
            const double t = edgeParameter(j, r1, r2);
            double pair[2] = {1 - t, t};
            if (pair[0] < 0)
                pair[0] = 0, pair[1] = 1;
            else if (pair[1] < 0)
                pair[0] = 1, pair[1] = 0;
            double w[3];
            w[j] = 0;
            w[j == 0 ? 1 : 0] = pair[0];
            w[j == 2 ? 1 : 2] = pair[1];
            const P candidate = point(w);
            const double distance2 = SquareDistance(candidate, q);
            if (!found || distance2 < bestDistance2)
            {
                nearest = candidate;
                feature = NearestFeature::Of(w);
                bestDistance2 = distance2;
                found = true;
            }
        }
        return bestDistance2;
    }

    // What closest-point queries against one triangle v0, v1, v2 need, computed once.
    struct TriangleKey
    {
        // Edge j lies opposite vertex j: edge 0 runs from v1 to v2, edge 1 from v0 to v2, edge 2
        // from v0 to v1. `inverseSquareLength` is 1 / (D.D), or 0 for an edge of zero length
        // (after the matrix inverse's warning), which makes every projection its start point.
        struct Edge
        {
            Point<double, 3> start, direction;
            double inverseSquareLength = 0;
        };

        Point<double, 3> origin;             // v0
        Point<double, 3> e1, e2;             // v1 - v0, v2 - v0
        SquareMatrix<double, 2> inverseGram; // inverse of [e1.e1, e1.e2; e2.e1, e2.e2], unchecked
        Edge edges[3];

        TriangleKey() = default;
        explicit TriangleKey(const Simplex<double, 3, 2>& triangle);

        // The point of the triangle nearest to q. The weights of q's projection onto the plane
        // decide: inside the triangle the projection itself; otherwise the nearest of the
        // clamped projections onto the edges whose opposite weight is negative. A triangle whose
        // Gram determinant is exactly zero gives a point that is not a number.
        Point<double, 3> ClosestPoint(const Point<double, 3>& q) const;
    };

    // One triangle as the search and the sweeps read it: a bounding ball and the distinct
    // values of its TriangleKey that ClosestPoint uses, 192 bytes on three cache lines. The
    // in-triangle case and the edges from v0 read the first two lines, edge 0 (from v1) the
    // third too. The key's edges 1 and 2 start at v0 with directions e2 and e1, and its inverse
    // Gram matrix has equal off-diagonal entries: its constructor computes each of these with
    // the same operations on the same values, so they are the same bits, and are kept once.
    struct alignas(64) CompactTriangle
    {
        // The ball: the triangle's centroid rounded to single precision and the largest
        // distance from that point to a corner, plus a slack, rounded up. Every point that
        // ClosestPoint returns lies in the triangle up to rounding, so a query point farther
        // than the radius from the centre is certainly farther from that point than any
        // distance below the square of the gap. The slack dwarfs the rounding.
        float centre[3];
        float radius;
        Point<double, 3> origin;         // v0
        double gram00, gram01, gram11;   // inverse Gram matrix, symmetric
        Point<double, 3> e1, e2;         // v1 - v0, v2 - v0
        double inverse1, inverse2;       // reciprocal squared lengths of edges 1 (e2) and 2 (e1)
        Point<double, 3> v1, direction0; // edge 0: v1 and v2 - v1
        double inverse0;

        // The record of a key; the bits of every value that Distance2 reads are the key's.
        static CompactTriangle Of(const TriangleKey& key);

        // True when the squared distance from q to the triangle, as Distance2 gives it, is
        // surely greater than `bound`.
        bool beyond(const Point<double, 3>& q, double bound) const
        {
            const double dx = q[0] - centre[0], dy = q[1] - centre[1], dz = q[2] - centre[2];
            const double gap = std::sqrt(dx * dx + dy * dy + dz * dz) - radius;
            return gap > 0 && gap * gap > bound * (1 + 1e-9);
        }

        // SquareDistance(key.ClosestPoint(q), q). Edges 1 and 2 start at v0, so their
        // products with the direction are r2 and r1, which are reused.
        double Distance2(const Point<double, 3>& q) const
        {
            NearestFeature feature;
            return Distance2(q, feature);
        }

        // Distance2, and where on the triangle the nearest point lies.
        double Distance2(const Point<double, 3>& q, NearestFeature& feature) const
        {
            Point<double, 3> nearest;
            return NearestPoint(
                q, origin, e1, e2, gram00, gram01, gram01, gram11,
                [this, &q](unsigned int j, double r1, double r2) {
                    return j == 0 ? Point<double, 3>::Dot(q - v1, direction0) * inverse0
                                  : (j == 1 ? r2 * inverse1 : r1 * inverse2);
                },
                nearest, feature);
        }
    };
    static_assert(sizeof(CompactTriangle) == 192);
    static_assert(offsetof(CompactTriangle, e1) == 64 && offsetof(CompactTriangle, v1) == 128);

    // A voxel's nearest triangle so far. Made uninitialised: every user sets both fields. Packed
    // to 12 bytes (4-byte alignment), since one is kept per voxel of the whole grid.
#pragma pack(push, 4)
    struct NearestTriangle
    {
        double distance2; // squared distance in the path's frame, +infinity for none
        int triangle;     // index into the keys, -1 for none

        static NearestTriangle None() { return {std::numeric_limits<double>::infinity(), -1}; }
    };
#pragma pack(pop)
    static_assert(sizeof(NearestTriangle) == 12);

} // namespace Quor
