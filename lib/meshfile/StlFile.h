// STL meshes, binary or ASCII: which of the two a file is, and the mesh it holds.
//
// A binary file is an 80-byte header, a little-endian uint32 triangle count and 50 bytes per
// triangle; an ASCII file starts with the word "solid". Binary headers often start with "solid"
// too, so the form is decided by the size and the content: a file whose size is exactly
// 84 + 50 * count is binary unless it starts with "solid" and holds only text (no control
// characters other than whitespace; a binary file's zero bytes, such as its attribute words,
// are not text). Any other file that starts with "solid" is read as ASCII; the rest are errors.
//
// STL stores every triangle's corners apart; they are merged into shared vertices at bit-identical
// positions (CornerMerger.h), so that a closed model reads as closed. A file without triangles
// gives an empty mesh, as an empty PLY file does.
#pragma once

#include <string>
#include <string_view>

#include "lib/meshfile/TriangleMesh.h"

namespace Quor
{
    // The mesh in `bytes`, the contents of the file `name` (used in the messages).
    TriangleMesh ParseStl(std::string_view bytes, const std::string& name);

    // Whether `bytes` is read as a binary STL file.
    bool IsBinaryStl(std::string_view bytes);
} // namespace Quor
