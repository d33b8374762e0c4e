#include "MeshFiles.h"

#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"

namespace QuorPython
{
    void ReadTriangleMesh(const std::string& fileName, std::vector<Quor::Point<double, 3>>& vertices,
                          std::vector<Quor::SimplexIndex<2, int>>& triangles)
    {
        int format = 0;
        PLY::ReadTriangles(fileName, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices,
                           triangles, format);
    }
} // namespace QuorPython
