// Whether a triangle mesh closes up: its edges counted by how many triangles use them and in which
// directions.
//
// Each triangle (a, b, c) runs along its edges a -> b, b -> c and c -> a; an edge whose two ends are
// the same vertex is degenerate and left out. An undirected edge used by exactly one triangle is a
// boundary edge, one used by more than two is non-manifold, and one used by exactly two that both
// run it the same way (both a -> b) is misoriented. A closed, consistently oriented mesh has none
// of the three; the sign that a generalized winding number gives is then the one of a solid, and
// otherwise it follows the winding number wherever that lands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    struct MeshClosure
    {
        std::uint64_t boundaryEdges = 0;    // undirected edges used by one triangle
        std::uint64_t nonManifoldEdges = 0; // used by more than two
        std::uint64_t misorientedEdges = 0; // used by two that run it the same way

        bool closed() const { return boundaryEdges == 0 && nonManifoldEdges == 0 && misorientedEdges == 0; }
    };

    // The counts for triangles given by vertex indices, as the PLY reader gives them. Sorts the
    // edges, on the OpenMP workers for large meshes; the counts do not depend on the thread count.
    // A negative index is an error report.
    MeshClosure GetMeshClosure(const std::vector<SimplexIndex<2, int>>& triangles);

    // "Boundary / non-manifold / misoriented edges: <b> / <n> / <m>", without a newline.
    std::string ClosureLine(const MeshClosure& closure);

    // When the mesh is not closed, a warning that says so and that the sign of the distances
    // follows the winding number; nothing otherwise.
    void WarnIfNotClosed(const MeshClosure& closure);
} // namespace Quor
