// Reading a triangle mesh from a file in any of the formats Quor knows, chosen by the file's
// extension in any case: .obj (ObjFile.h), .stl (StlFile.h, binary or ASCII), .off (OffFile.h),
// and PLY for .ply and any other name (PLY::ReadTriangles: every face must be a triangle), as
// meshes were read before the other formats came. OBJ and OFF polygons are
// split into triangle fans; STL corners are merged into shared vertices; otherwise the vertices
// are those of the file, in its order.
//
// Every failure is thrown as a Quor::Exception naming the file: a file that cannot be read,
// malformed content. A file without triangles gives an empty mesh, as an empty PLY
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
