// Exact distances between voxel centres for a rasterized mesh.
//
// The mesh is rasterized into 2^depth voxels per side; every voxel that the surface touches is a
// seed, and each voxel gets the exact squared distance, in voxel units, from its centre to the
// nearest seed's centre (0 at seeds). These are distances between voxel centres, not to the
// triangles. A mesh that touches no voxel leaves the far value 3 * 4^depth everywhere.
// gridToModel receives the transform from grid to model coordinates (see MeshGrid.h). No square
// roots are taken here.
#pragma once

#include "lib/core/Matrix.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    // With `verbose`, prints "Rasterized: ", "Marked geometry voxels: " and the engine's two
    // lines, each with its seconds and "(s)". A grid that cannot be allocated is an error report.
    RegularGrid<unsigned int, 3> SaitoDistances(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth,
                                                XForm<double, 4>& gridToModel, double scale, bool verbose);
} // namespace Quor
