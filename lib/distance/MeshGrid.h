// The rasterization that both mesh distance paths start with, placed in its frames (GridFrames.h):
// the rasterizer's output together with the transform from grid to model coordinates.
#pragma once

#include "lib/core/Matrix.h"
#include "lib/core/Report.h"
#include "lib/distance/MeshGridOptions.h"
#include "lib/mesh/Rasterizer.h"

namespace Quor
{
    template <typename Grid>
    struct MeshRaster
    {
        Grid grid;
        XForm<double, 4> gridToModel;     // unitCubeToModel * inverse(UnitCubeToGrid(depth))
        XForm<double, 4> unitCubeToModel; // the inverse of the rasterizer's fit
    };

    // Rasterizes the mesh (model coordinates) with the options' depth and scale, which the caller
    // has validated (ValidatedOptions), keeping only a mark per voxel (Rasterizer::RasterizeMarks).
    // Reports the detail stage "Rasterized: " and the rasterizer's progress.
    MeshRaster<RegularGrid<unsigned char, 3>> RasterizeMeshMarks(const SimplicialComplex<double, 3, 2>& mesh,
                                                                 const MeshGridOptions& options, Report& report);

    // The same keeping only the triangles of the occupied voxels (Rasterizer::RasterizeTriangles).
    MeshRaster<VoxelTriangles> RasterizeMeshTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                      const MeshGridOptions& options, Report& report);
} // namespace Quor
