// Where the distance grid of a mesh sits: grid coordinates, unit-cube coordinates and model
// coordinates, and the rasterization that both mesh distance paths start with.
//
// A grid of n = 2^depth voxels per side covers the unit cube; voxel (i, j, k) is the box
// [i/n, (i+1)/n] x [j/n, (j+1)/n] x [k/n, (k+1)/n] and has its centre at grid coordinates
// (i, j, k), so a unit-cube point p has grid coordinates n p - 0.5. Nothing here computes
// distances.
#pragma once

#include "lib/core/Matrix.h"
#include "lib/mesh/Rasterizer.h"

namespace Quor
{
    // 2^depth times the identity, translation (-0.5, -0.5, -0.5).
    XForm<double, 4> UnitCubeToGrid(int depth);

    // Rasterizes the mesh (model coordinates) into 2^depth voxels per side with the given lock
    // depth and scale, and sets gridToModel to unitCubeToModel * inverse(UnitCubeToGrid(depth)):
    // a grid point goes to the unit cube first and then to model space. With `verbose`, prints
    // "Rasterized: " and the seconds taken, then "(s)". The rasterizer's refusals end the run.
    RasterGrid RasterizeMeshGrid(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth, double scale,
                                 XForm<double, 4>& gridToModel, XForm<double, 4>& unitCubeToModel, bool verbose);

    // The same with only a mark per voxel kept (Rasterizer::RasterizeMarks).
    RegularGrid<unsigned char, 3> RasterizeMeshMarks(const SimplicialComplex<double, 3, 2>& mesh, int depth,
                                                     int lockDepth, double scale, XForm<double, 4>& gridToModel,
                                                     XForm<double, 4>& unitCubeToModel, bool verbose);

    // The same with only the triangles of the occupied voxels kept (Rasterizer::RasterizeTriangles).
    VoxelTriangles RasterizeMeshTriangles(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth,
                                          double scale, XForm<double, 4>& gridToModel,
                                          XForm<double, 4>& unitCubeToModel, bool verbose);
} // namespace Quor
