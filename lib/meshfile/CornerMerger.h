// Shared vertices from separately stored triangle corners (STL): corners at bit-identical
// positions become one vertex, so that neighbouring triangles share their edges and a closed
// model reads as closed. Vertices are numbered in the order of their first appearance, so the
// result depends only on the file. Negative zero is taken as positive zero, in the key and in the
// stored vertex: the two are the same point, and keeping them apart would open a seam of the model
// wherever an exporter wrote one and a neighbour the other.
//
// An open-addressing hash table of vertex indices (linear probing, at most half full) on the
// three doubles' bits; it never holds positions of its own, only indices into the vertex list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lib/core/Point.h"

namespace Quor
{
    class CornerMerger
    {
    public:
        // Appends to `vertices`, which must start empty; `expectedVertices` sizes the table
        // (it grows past it as needed).
        CornerMerger(std::vector<Point<double, 3>>& vertices, std::size_t expectedVertices);

        // The index of the vertex at this position, appended at its first appearance; -1 when a
        // new vertex would take the count past the largest int.
        int indexOf(double x, double y, double z);
        // Asks the processor to fetch the table entry that indexOf(x, y, z) looks at first: called a
        // few corners ahead, it hides the cache misses of a table larger than the caches.
        void prefetch(double x, double y, double z) const;

    private:
        struct Slot
        {
            std::uint32_t tag;  // the hash's high half, to skip most other positions unread
            std::int32_t index; // -1: empty
        };
        void grow();

        std::vector<Point<double, 3>>& _vertices;
        std::vector<Slot> _slots;
        std::size_t _mask = 0;
    };
} // namespace Quor
