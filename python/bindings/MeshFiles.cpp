#include "MeshFiles.h"

#include <utility>

#include "lib/meshfile/MeshFile.h"

namespace QuorPython
{
    void ReadTriangleMesh(const std::string& fileName, std::vector<Quor::Point<double, 3>>& vertices,
                          std::vector<Quor::SimplexIndex<2, int>>& triangles)
    {
        // As trisdf reads its input: the format by the extension (OBJ, STL, OFF, else PLY).
        Quor::TriangleMesh mesh = Quor::ReadMeshFile(fileName);
        vertices = std::move(mesh.vertices);
        triangles = std::move(mesh.triangles);
    }
} // namespace QuorPython
