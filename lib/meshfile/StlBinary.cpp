/*
 * Turns the bytes of a binary STL file into a mesh of shared vertices and index triples. The size
 * is held against the header's triangle count before the mesh is allocated, so the loop can step
 * through the 50-byte records without bounds checks of its own. Each corner is decoded, tested for
 * finiteness and passed to one CornerMerger, which fills the vertex list and returns the index
 * that the triangle keeps.
 */
#include "lib/meshfile/StlBinary.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "lib/core/Messages.h"
#include "lib/meshfile/CornerMerger.h"
#include "lib/meshfile/FilePlace.h"

namespace Quor
{
    namespace
    {
        constexpr const char* Function = "Quor::ParseBinaryStl";
        constexpr std::size_t HeaderBytes = 84;
        constexpr std::size_t TriangleBytes = 50;
        constexpr std::size_t NormalBytes = 12;
        // How far ahead the vertex table is fetched: enough triangles to cover a memory access.
        constexpr std::size_t PrefetchTriangles = 8;

        // Copies the bytes instead of casting the pointer, because records of 50 bytes leave every
        // second one off a 4-byte boundary: the first starts at byte 84, the next at 134.
        std::uint32_t LoadLittleU32(const char* p)
        {
            std::uint32_t v;
            std::memcpy(&v, p, sizeof v);
            if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
            return v;
        }

        float LoadLittleFloat(const char* p) { return std::bit_cast<float>(LoadLittleU32(p)); }

        // Reads bytes 80 to 83 unchecked, so the caller must have made sure of HeaderBytes first.
        // The 64-bit result keeps the size sum from wrapping: the largest count, 4294967295, needs
        // 214748364834 bytes.
        std::uint64_t TriangleCount(std::string_view bytes) { return LoadLittleU32(bytes.data() + 80); }
    } // namespace

    bool BinaryStlSizeMatches(std::string_view bytes)
    {
        // The length test stands first because it guards the read of the count. A count of 2 needs
        // 84 + 100 = 184 bytes.
        return bytes.size() >= HeaderBytes && HeaderBytes + TriangleBytes * TriangleCount(bytes) == bytes.size();
    }

    TriangleMesh ParseBinaryStl(std::string_view bytes, const std::string& name)
    {
        if (bytes.size() < HeaderBytes)
            QUOR_ERROR(Function, "Not an STL file: ", bytes.size(), " bytes, neither ASCII nor the ", HeaderBytes,
                       " bytes of a binary header", FilePlace("STL", name));
        const std::uint64_t count = TriangleCount(bytes);
        if (!BinaryStlSizeMatches(bytes))
            QUOR_ERROR(Function, "Binary size mismatch: ", count, " triangles need ",
                       HeaderBytes + TriangleBytes * count, " bytes, the file has ", bytes.size(),
                       FilePlace("STL", name));

        TriangleMesh mesh;
        mesh.triangles.reserve(count);
        // A closed mesh has about half as many vertices as triangles.
        CornerMerger merger(mesh.vertices, count / 2 + 3);
        const char* record = bytes.data() + HeaderBytes;
        for (std::uint64_t t = 0; t < count; t++, record += TriangleBytes)
        {
            // No look-ahead from the last eight triangles: the record it would read lies past the
            // end of the buffer.
            if (t + PrefetchTriangles < count)
            {
                // Non-finite values are only hashed here; the check below still sees them.
                const char* ahead = record + PrefetchTriangles * TriangleBytes + NormalBytes;
                for (unsigned int c = 0; c < 3; c++, ahead += 12)
                    merger.prefetch(LoadLittleFloat(ahead), LoadLittleFloat(ahead + 4), LoadLittleFloat(ahead + 8));
            }
            SimplexIndex<2, int> triangle;
            const char* corner = record + NormalBytes;
            for (unsigned int c = 0; c < 3; c++, corner += 12)
            {
                const float x = LoadLittleFloat(corner), y = LoadLittleFloat(corner + 4),
                            z = LoadLittleFloat(corner + 8);
                if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z))
                    QUOR_ERROR(Function, "Non-finite corner ", c, " of triangle ", t, FilePlace("STL", name));
                triangle[c] = merger.indexOf(x, y, z);
                if (triangle[c] < 0) QUOR_ERROR(Function, "More than ", INT32_MAX, " vertices", FilePlace("STL", name));
            }
            mesh.triangles.push_back(triangle);
        }
        return mesh;
    }
} // namespace Quor
