// Reading a triangle mesh from a file in any of the formats Quor knows, chosen by the file's
// extension in any case: .ply (PLY::ReadTriangles: every face must be a triangle), .obj
// (ObjFile.h), .stl (StlFile.h, binary or ASCII) and .off (OffFile.h). OBJ and OFF polygons are
// split into triangle fans; STL corners are merged into shared vertices; otherwise the vertices
// are those of the file, in its order.
//
// Every failure is thrown as a Quor::Exception naming the file: an unknown extension, a file that
// cannot be read, malformed content. A file without triangles gives an empty mesh, as an empty PLY
// file does; the programs refuse it where they need triangles.
#pragma once

#include <string>

#include "lib/meshfile/TriangleMesh.h"

namespace Quor
{
    TriangleMesh ReadMeshFile(const std::string& path);

    // The extension ReadMeshFile goes by: from the last '.' of the file's name, in lower case
    // (".stl"), or "" when the name has none.
    std::string MeshFileExtension(const std::string& path);
} // namespace Quor
