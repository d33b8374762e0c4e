// Object File Format (OFF) meshes, in their text form.
//
// The file starts with the word OFF, optionally prefixed by ST (texture coordinates), C (colours)
// and N (normals) in that order (COFF, NOFF, CNOFF, STCNOFF, ...); the counts of vertices, faces
// and edges follow, on the same line or the next (the edge count is not used). Then come one line
// per vertex, x y z and whatever values the prefixes add (ignored), and one line per face, the
// corner count n and n 0-based vertex indices, optionally followed by a colour (ignored). Faces of
// more than three corners are split into a fan from their first corner (FanTriangulation.h).
// '#' starts a comment to the end of the line anywhere, and blank lines may come anywhere.
//
// The declared counts are checked against what the file's size can hold before anything is
// allocated for them. Zero faces give an empty mesh, as an empty PLY file does. Everything else
// that cannot be read (the binary form included) is an error report that names the file and the
// line.
#pragma once

#include <string>
#include <string_view>

#include "lib/meshfile/TriangleMesh.h"

namespace Quor
{
    // The mesh in `text`, the contents of the file `name` (used in the messages).
    TriangleMesh ParseOff(std::string_view text, const std::string& name);
} // namespace Quor
