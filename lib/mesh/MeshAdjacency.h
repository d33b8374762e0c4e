// Which triangles of a mesh touch which. The triangles are welded at corners of equal
// coordinates, so a triangle soup (as STL stores it) gets the adjacency of its shared vertices
// too. Each welded vertex has its fan: the triangles with a corner there, in ascending order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    struct MeshAdjacency
    {
        std::vector<std::uint32_t> corners;   // the welded vertex of corner k of triangle t at 3 t + k
        std::vector<std::uint32_t> fanStarts; // vertex v's triangles at fans[fanStarts[v]] .. fans[fanStarts[v + 1]]
        std::vector<std::uint32_t> fans;

        // Throws the mesh's own errors; a mesh of 2^32 / 3 triangles or more, or memory that
        // cannot be had, is an error report.
        static MeshAdjacency Of(const SimplicialComplex<double, 3, 2>& mesh);

        struct Range
        {
            const std::uint32_t *first, *last;
            const std::uint32_t* begin() const { return first; }
            const std::uint32_t* end() const { return last; }
            std::size_t size() const { return static_cast<std::size_t>(last - first); }
        };
        Range fan(std::uint32_t vertex) const
        {
            return {fans.data() + fanStarts[vertex], fans.data() + fanStarts[vertex + 1]};
        }
        std::uint32_t corner(std::uint32_t t, unsigned int k) const
        {
            return corners[3 * static_cast<std::size_t>(t) + k];
        }
        bool hasCorner(std::uint32_t t, std::uint32_t vertex) const
        {
            const std::uint32_t* c = corners.data() + 3 * static_cast<std::size_t>(t);
            return c[0] == vertex || c[1] == vertex || c[2] == vertex;
        }
    };
} // namespace Quor
