// Unsigned distances in voxel units from the voxels of a 2^depth grid to a triangle mesh.
//
// A negative radius takes the exact path between voxel centres (SaitoDistances.h): 0 at the
// voxels the surface touches. A radius of 0 or more takes the banded path to the triangles
// themselves (DanielssonDistances.h), whose unit-cube distances are scaled by 2^depth; voxels
// that no triangle reached hold +infinity. Samples are x fastest. gridToModel receives the
// single-precision grid-to-model transform, each element the float nearest to the double one.
#pragma once

#include "lib/core/Matrix.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    // A result grid that cannot be allocated is an error report; the paths report their own.
    RegularGrid<float, 3> GetMeshEDT(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth, int radius,
                                     double scale, XForm<float, 4>& gridToModel, bool verbose);
} // namespace Quor
