// Binary STL: an 80-byte header (ignored), a little-endian uint32 triangle count and, per
// triangle, 50 bytes: the normal (ignored) and the three corners as little-endian float32
// x, y, z, then a uint16 attribute (ignored). Corners are merged into shared vertices at
// bit-identical positions (CornerMerger.h).
#pragma once

#include <string>
#include <string_view>

#include "lib/meshfile/TriangleMesh.h"

namespace Quor
{
    // Whether the size is exactly what the header's triangle count needs.
    bool BinaryStlSizeMatches(std::string_view bytes);

    // The mesh in `bytes`, the contents of the file `name` (used in the messages). A size that is
    // not exactly the count's, or a corner that is not finite, is an error report.
    TriangleMesh ParseBinaryStl(std::string_view bytes, const std::string& name);
} // namespace Quor
