// Reading a triangle mesh file into the lists the distance functions take.
#pragma once

#include <string>
#include <vector>

#include "lib/core/Point.h"
#include "lib/mesh/SimplicialComplex.h"

namespace QuorPython
{
    // The mesh reader of the module: every format the library reads goes through this call.
    void ReadTriangleMesh(const std::string& fileName, std::vector<Quor::Point<double, 3>>& vertices,
                          std::vector<Quor::SimplexIndex<2, int>>& triangles);
} // namespace QuorPython
