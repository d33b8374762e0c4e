// The rasterization that both mesh distance paths start with, placed in its frames (GridFrames.h):
// the rasterizer's output together with the transform from grid to model coordinates.
#pragma once

#include "lib/core/Matrix.h"
#include "lib/core/Report.h"
#include "lib/distance/MeshGridOptions.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/Rasterizer.h"

namespace Quor
{
    template <typename Grid>
    struct MeshRaster
    {
        Grid grid;
        XForm<double, 4> gridToModel; // voxel (i, j, k) to its model-space centre
        // Where the path measures: for the cube the unit cube (the inverse of the inverse of the
        // rasterizer's fit, spacing 2^-depth); for a grid of chosen voxel sizes the box frame
        // (BoxGrid::boxFrame).
        PathFrame frame;
    };

    // Rasterizes the mesh (model coordinates) with the options' depth and scale, or into the box
    // grid of the options' voxel sizes and pad, which the caller has validated (ValidatedOptions),
    // keeping only a mark per voxel (Rasterizer::RasterizeMarks).
    // Reports the detail stage "Rasterized: " and the rasterizer's progress.
    MeshRaster<RegularGrid<unsigned char, 3>> RasterizeMeshMarks(const SimplicialComplex<double, 3, 2>& mesh,
                                                                 const MeshGridOptions& options, Report& report);

    // The same keeping only the triangles of the occupied voxels (Rasterizer::RasterizeTriangles).
    MeshRaster<VoxelTriangles> RasterizeMeshTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                      const MeshGridOptions& options, Report& report);

    // The same keeping only the lowest-numbered triangle of each voxel, -1 where none
    // (Rasterizer::RasterizeLowestTriangles).
    MeshRaster<RegularGrid<int, 3>> RasterizeMeshLowestTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                                 const MeshGridOptions& options, Report& report);
} // namespace Quor
