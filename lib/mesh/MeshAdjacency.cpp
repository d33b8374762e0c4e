/*
 * Welds the corners of a mesh's triangles by exact coordinates and lists the triangles around each
 * welded vertex. The workers first turn every corner into a sortable record; a parallel sort then
 * brings equal coordinates together. One serial pass over the sorted records numbers the vertices
 * and fills all three arrays at once, so it relies on that order.
 */
#include "lib/mesh/MeshAdjacency.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/core/ParallelSort.h"

namespace Quor
{
    namespace
    {
        const char* const Function = "Quor::MeshAdjacency::Of";

        struct Corner
        {
            std::array<std::uint64_t, 3> key; // the coordinates' bits, -0 as +0 so that equal ones weld
            std::uint32_t at;                 // 3 t + k

            bool operator<(const Corner& other) const { return key < other.key || (key == other.key && at < other.at); }
        };

        Corner CornerOf(const Point<double, 3>& p, std::uint32_t at)
        {
            Corner corner{{}, at};
            for (unsigned int a = 0; a < 3; a++)
            {
                const double c = p[a] == 0 ? 0.0 : p[a];
                // The raw bits are compared, without a tolerance: corners that differ in the last
                // bit stay separate vertices. The order of the bits is not the numeric order,
                // since negative values sort after positive ones.
                std::memcpy(&corner.key[a], &c, sizeof(c));
            }
            return corner;
        }
    } // namespace

    MeshAdjacency MeshAdjacency::Of(const SimplicialComplex<double, 3, 2>& mesh)
    {
        // Corner numbers 3 t + k and the fan offsets are 32-bit. The largest count let through,
        // 1431655764, gives 4294967292 corners, which still fits.
        if (mesh.size() >= std::numeric_limits<std::uint32_t>::max() / 3)
            QUOR_ERROR(Function, "Too many triangles for the mesh's adjacency: ", mesh.size());
        const std::int64_t count = static_cast<std::int64_t>(mesh.size());
        MeshAdjacency out;
        try
        {
            // Weld: sort the corners by their coordinates; each run of equal ones is a vertex.
            std::vector<Corner> sorted(static_cast<std::size_t>(3 * count));
            ParallelErrors errors;
#pragma omp parallel for schedule(static)
            for (std::int64_t t = 0; t < count; t++)
            {
                // An OpenMP loop cannot be left early, so after a failure the remaining turns are
                // skipped.
                if (errors.failed()) continue;
                errors.guard(
                    [&]
                    {
                        const Simplex<double, 3, 2> s = mesh[static_cast<std::size_t>(t)];
                        for (unsigned int k = 0; k < 3; k++)
                            sorted[static_cast<std::size_t>(3 * t + k)] =
                                CornerOf(s[k], static_cast<std::uint32_t>(3 * t + k));
                    });
            }
            // Must come before the sort, or corners that were never filled in would be welded.
            errors.rethrow();
            // No two corners compare equal, so the order does not depend on the workers.
            ParallelSort(sorted, std::less<Corner>());

            out.corners.resize(sorted.size());
            out.fans.reserve(sorted.size());
            out.fanStarts.reserve(sorted.size() + 1);
            for (std::size_t i = 0; i < sorted.size(); i++)
            {
                const bool vertex = i == 0 || sorted[i].key != sorted[i - 1].key;
                if (vertex) out.fanStarts.push_back(static_cast<std::uint32_t>(out.fans.size()));
                // The current vertex's start has already been pushed, so its index is one less
                // than the size.
                out.corners[sorted[i].at] = static_cast<std::uint32_t>(out.fanStarts.size() - 1);
                // Ascending within a vertex, as `at` is; a triangle with two corners there once.
                const std::uint32_t t = sorted[i].at / 3;
                // The `vertex` test keeps a triangle that also ended the previous vertex's fan,
                // and guards back() on the empty list. Corners 3 and 5 at one vertex both belong
                // to triangle 1, which is entered once.
                if (vertex || out.fans.back() != t) out.fans.push_back(t);
            }
            // The closing entry ends the last vertex's fan; an empty mesh has just this 0.
            out.fanStarts.push_back(static_cast<std::uint32_t>(out.fans.size()));
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(Function, "Cannot allocate the adjacency of a mesh of ", count, " triangles");
        }
        return out;
    }
} // namespace Quor
