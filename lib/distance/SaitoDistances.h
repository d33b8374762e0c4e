// Exact distances between voxel centres for a rasterized mesh.
//
// The mesh is rasterized into 2^depth voxels per side; every voxel that the surface touches is a
// seed, and each voxel gets the exact squared distance, in voxel units, from its centre to the
// nearest seed's centre (0 at seeds). These are distances between voxel centres, not to the
// triangles. A mesh that touches no voxel leaves the far value 3 * 4^depth everywhere. The result
// carries the transform from grid to model coordinates (GridFrames.h). No square roots are taken
// here. The options' radius and threads are not used.
//
// With options.voxelGrid the grid is the box grid of the options' voxel sizes (BoxGrid.h) and the
// squares are still in voxel units, which are model units over h for equal sides h.
#pragma once

#include "lib/core/Report.h"
#include "lib/distance/MeshGridOptions.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    // Validates the options (ValidatedOptions). Reports the detail stages "Rasterized: ",
    // "Marked geometry voxels: " and the engine's two (SquaredEDT.h), with progress. A grid that
    // cannot be allocated is an error report.
    ModelGrid<unsigned int> SaitoDistances(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options,
                                           Report& report = Report::Silent());

    // SaitoDistances (the same squares, bit for bit) that also names, in `triangles` (resized to
    // the grid), the lowest-numbered triangle filed in each voxel's nearest seed: the seed that
    // SquaredFeatureEDT names (FeatureEDT.h). -1 everywhere when there is no seed. The rasterizer
    // keeps the lowest triangle of each voxel here (RasterizeLowestTriangles), whose occupied
    // voxels are those the marks give, and the passes carry it (TriangleEDT.h). Reports the stages
    // of the plain call and then "Named triangles: ".
    ModelGrid<unsigned int> SaitoDistances(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options,
                                           RegularGrid<int, 3>& triangles, Report& report = Report::Silent());

    // The exact path on a box grid whose voxel sides differ: distances in model units between voxel
    // centres, which integer squares in voxel units cannot give: the seeds are those of
    // SaitoDistances, and the transform weighs each axis by its voxel side (SpacedEDT.h).
    ModelGrid<float> AnisotropicExactDistances(const SimplicialComplex<double, 3, 2>& mesh,
                                               const MeshGridOptions& options, Report& report = Report::Silent());

    // The same with the triangles of the nearest seeds, as the SaitoDistances above names them,
    // the seed named by SpacedFeatureEDT.
    ModelGrid<float> AnisotropicExactDistances(const SimplicialComplex<double, 3, 2>& mesh,
                                               const MeshGridOptions& options, RegularGrid<int, 3>& triangles,
                                               Report& report = Report::Silent());
} // namespace Quor
