// A triangle mesh as the mesh files give it: positions, and triangles as indices into them.
#pragma once

#include <vector>

#include "lib/core/Point.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    struct TriangleMesh
    {
        std::vector<Point<double, 3>> vertices;
        std::vector<SimplexIndex<2, int>> triangles; // every index lies inside `vertices`
    };
} // namespace Quor
