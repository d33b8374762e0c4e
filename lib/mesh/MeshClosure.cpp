/*
 * Counts the edge defects of an indexed triangle mesh and words them for a report line or a
 * warning. Each edge use becomes a 64-bit key, and a counting sort spreads the keys over buckets
 * by lower vertex. All uses of an undirected edge have the same lower vertex, so they meet in one
 * bucket, and each bucket can be sorted and counted independently. The counting pass and the
 * filling pass must skip the same edges and choose the same buckets.
 */
#include "lib/mesh/MeshClosure.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <sstream>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        const char* const Function = "Quor::GetMeshClosure";

        // An edge as one number: its lower vertex, its higher vertex and whether the triangle runs
        // it from the higher to the lower, so that sorting brings the uses of one undirected edge
        // together. Indices are at most 2^31 - 1, so the three fit in 63 bits.
        std::uint64_t EdgeKey(std::uint32_t from, std::uint32_t to)
        {
            const std::uint64_t low = std::min(from, to), high = std::max(from, to);
            // Edge 3 -> 5 gives low 3, high 5 and last bit 0; 5 -> 3 differs only in the last bit,
            // 1. Shifting a key right by one therefore leaves the undirected edge.
            return (low << 32) | (high << 1) | (from > to ? 1u : 0u);
        }

        // Buckets by the lower vertex: each is sorted and counted on its own, so the workers share
        // nothing but the final sums.
        constexpr std::size_t Buckets = 1024;

        // Sorts the bucket in place and walks its runs of keys that agree above the last bit. An
        // empty bucket gives three zeros.
        MeshClosure CountSorted(std::uint64_t* begin, std::uint64_t* end)
        {
            std::sort(begin, end);
            MeshClosure counts;
            for (std::uint64_t* run = begin; run != end;)
            {
                std::uint64_t* next = run + 1;
                while (next != end && (*next >> 1) == (*run >> 1)) next++;
                const std::ptrdiff_t uses = next - run;
                // Each run counts as one edge, however many uses it has: three uses add one
                // non-manifold edge, and their directions are not compared. With exactly two uses,
                // equal last bits mean that both triangles run the edge the same way.
                if (uses == 1)
                    counts.boundaryEdges++;
                else if (uses > 2)
                    counts.nonManifoldEdges++;
                else if ((run[0] & 1) == (run[1] & 1))
                    counts.misorientedEdges++;
                run = next;
            }
            return counts;
        }
    } // namespace

    // Vertices are matched by index, not by position, so a triangle soup whose triangles share no
    // indices has only boundary edges. No triangles at all give three zeros, which counts as
    // closed.
    MeshClosure GetMeshClosure(const std::vector<SimplexIndex<2, int>>& triangles)
    {
        std::uint32_t top = 0;
        for (std::size_t t = 0; t < triangles.size(); t++)
            for (unsigned int k = 0; k < 3; k++)
            {
                const int v = triangles[t][k];
                // Checked before the cast to unsigned, which would turn a negative index into a
                // huge one.
                if (v < 0) QUOR_ERROR(Function, "Negative vertex index in triangle ", t, ": ", v);
                top = std::max(top, static_cast<std::uint32_t>(v));
            }
        // Vertices per bucket, so that the bucket of a vertex is a shift away.
        int shift = 0;
        while ((static_cast<std::uint64_t>(top) >> shift) >= Buckets) shift++;
        // The upper 32 bits of a key are its lower vertex. With top = 5000 the shift is 3, as 5000
        // >> 3 = 625 is the first value below 1024; vertex 17 then falls into bucket 2.
        const auto bucketOf = [shift](std::uint64_t key) { return static_cast<std::size_t>((key >> 32) >> shift); };

        std::vector<std::uint64_t> starts(Buckets + 1, 0);
        std::vector<std::uint64_t> edges;
        try
        {
            std::size_t count = 0;
            for (const SimplexIndex<2, int>& t : triangles)
                for (unsigned int k = 0; k < 3; k++)
                {
                    const std::uint32_t from = static_cast<std::uint32_t>(t[k]);
                    const std::uint32_t to = static_cast<std::uint32_t>(t[(k + 1) % 3]);
                    if (from == to) continue;
                    // Counted one place further on, so that the running sum below turns the counts
                    // into start positions.
                    starts[bucketOf(EdgeKey(from, to)) + 1]++;
                    count++;
                }
            edges.resize(count);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(Function, "Cannot allocate the edges of ", triangles.size(), " triangles");
        }
        // Counts 2, 0, 3 become starts 0, 2, 2, 5: bucket b ends where bucket b + 1 starts, and an
        // empty one has equal ends.
        for (std::size_t b = 0; b < Buckets; b++) starts[b + 1] += starts[b];
        {
            // The write positions are a copy, because `starts` is still needed to delimit the
            // buckets once they are filled.
            std::vector<std::uint64_t> fill(starts.begin(), starts.end() - 1);
            for (const SimplexIndex<2, int>& t : triangles)
                for (unsigned int k = 0; k < 3; k++)
                {
                    const std::uint32_t from = static_cast<std::uint32_t>(t[k]);
                    const std::uint32_t to = static_cast<std::uint32_t>(t[(k + 1) % 3]);
                    // Has to match the skip in the counting pass; an uncounted edge would overrun
                    // its bucket.
                    if (from == to) continue;
                    const std::uint64_t key = EdgeKey(from, to);
                    edges[fill[bucketOf(key)]++] = key;
                }
        }

        // Separate variables because an OpenMP reduction cannot name the members of a struct.
        std::uint64_t boundary = 0, nonManifold = 0, misoriented = 0;
        const std::int64_t buckets = static_cast<std::int64_t>(Buckets);
        // Sorting and counting raise nothing, so no error can leave the region.
#pragma omp parallel for schedule(dynamic, 8) reduction(+ : boundary, nonManifold, misoriented) if (edges.size() > 100000)
        for (std::int64_t b = 0; b < buckets; b++)
        {
            // The ranges do not overlap, so the workers sort them in place without locks.
            const MeshClosure counts = CountSorted(edges.data() + starts[b], edges.data() + starts[b + 1]);
            boundary += counts.boundaryEdges;
            nonManifold += counts.nonManifoldEdges;
            misoriented += counts.misorientedEdges;
        }
        return {boundary, nonManifold, misoriented};
    }

    std::string ClosureLine(const MeshClosure& closure)
    {
        std::ostringstream line;
        line << "Boundary / non-manifold / misoriented edges: " << closure.boundaryEdges << " / "
             << closure.nonManifoldEdges << " / " << closure.misorientedEdges;
        return line.str();
    }

    void WarnIfNotClosed(const MeshClosure& closure)
    {
        // A mesh whose edges are all degenerate has three zero counts, so it passes here without a
        // warning.
        if (closure.closed()) return;
        QUOR_WARNING("Quor::WarnIfNotClosed", "Mesh is not closed (", closure.boundaryEdges, " boundary, ",
                     closure.nonManifoldEdges, " non-manifold, ", closure.misorientedEdges,
                     " misoriented edges): the sign follows the generalized winding number");
    }
} // namespace Quor
