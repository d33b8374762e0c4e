// Wavefront OBJ meshes: the vertex positions and the faces.
//
// "v x y z" lines give the vertices; whatever follows the three coordinates (a w, colour values)
// is ignored. "f" lines give faces by 1-based vertex indices, each corner written i, i/t, i//n or
// i/t/n (t and n, the texture and normal indices, must be integers and are not used); a negative
// index counts back from the last vertex defined so far (-1 is that vertex). A face's vertices
// must be defined above it. Faces of more than three corners are split into a fan of triangles
// from their first corner (FanTriangulation.h); fewer than three is an error. Vertex indices stay
// as stored: equal positions are not merged.
//
// Every other statement whose keyword is a word (vt, vn, g, o, s, usemtl, mtllib, l, ...) is
// skipped, as are blank lines and '#' comments; a backslash at the end of a line continues the
// line. A file with no faces gives an empty mesh, as an empty PLY file does: the programs refuse
// it where they need triangles. Everything else that cannot be read is an error report that names
// the file and the line.
#pragma once

#include <string>
#include <string_view>

#include "lib/meshfile/TriangleMesh.h"

namespace Quor
{
    // The mesh in `text`, the contents of the file `name` (used in the messages).
    TriangleMesh ParseObj(std::string_view text, const std::string& name);
} // namespace Quor
