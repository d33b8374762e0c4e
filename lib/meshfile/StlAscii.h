// ASCII STL: one or more solids,
//
//   solid <name>
//     facet normal <nx> <ny> <nz>
//       outer loop
//         vertex <x> <y> <z>   (three times)
//       endloop
//     endfacet
//   endsolid <name>
//
// with any whitespace between the words and keywords in any case. The name is the rest of the
// "solid" line; the normal is not used. Corners are merged into shared vertices at bit-identical
// positions (CornerMerger.h).
#pragma once

#include <string>
#include <string_view>

#include "lib/meshfile/TriangleMesh.h"

namespace Quor
{
    // The mesh in `text`, the contents of the file `name` (used in the messages). Anything out of
    // that order, a missing endsolid and a coordinate that is not a finite number are errors.
    TriangleMesh ParseAsciiStl(std::string_view text, const std::string& name);
} // namespace Quor
