// The step that carries a neighbour's triangle to a voxel, shared by the fills beyond the band.
#pragma once

#include "lib/core/Point.h"
#include "lib/distance/banded/TriangleRecords.h"

namespace Quor
{
    // Tries the source voxel's triangle for the target voxel (centre q) and keeps it if it is
    // strictly nearer. `tried` is a memo per target: a triangle known to be no nearer than the
    // target's own, either the last one refused or the one last replaced. A target's distance only
    // falls, so such a triangle can never win a later try, and trying it again is skipped.
    // Returns whether the target took the triangle.
    inline bool TryOnce(const NearestTriangle& source, NearestTriangle& target, int& tried, const Point<double, 3>& q,
                        const CompactTriangle* triangles)
    {
        const int t = source.triangle;
        if (t < 0 || t == target.triangle || t == tried) return false;
        const CompactTriangle& triangle = triangles[t];
        // A triangle surely farther than the target's own would be refused.
        if (triangle.beyond(q, target.distance2))
        {
            tried = t;
            return false;
        }
        const double d2 = triangle.Distance2(q);
        if (target.distance2 > d2)
        {
            tried = target.triangle;
            target.distance2 = d2;
            target.triangle = t;
            return true;
        }
        tried = t;
        return false;
    }
} // namespace Quor
