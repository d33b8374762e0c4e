// Inside voxels of a closed mesh, one decision per region the surface does not cross.
//
// When every edge of a mesh is shared by exactly two triangles that run it in opposite directions
// (a closed mesh, MeshClosure.h: no boundary, non-manifold or misoriented edge), its winding number
// is an integer, constant on every connected part of space that the surface does not meet. Two
// voxels that share a face and that no piece of the surface enters (unmarked in the rasterizer's
// marks) are joined by the segment between their centres, which stays in the two voxels' boxes,
// so their centres have the same winding number. The unmarked voxels thus fall into regions
// (joined through faces), and one exact decision at one voxel of a region decides all of it.
//
// Regions are found on runs of unmarked voxels along x: runs of neighbouring rows (along y or z)
// that overlap join, by union-find over the runs, so the work and memory follow the number of
// runs, not of voxels. Each region is decided at the first voxel of its first run in storage
// order, so the result does not depend on the thread count: by the exact sum over every triangle
// (ExactWindingNumber) while there are few regions, through a WindingNumberTree when there are
// many. The decision is the region's winding number itself, an integer.
//
// Marked voxels that are not skipped are reached along their row from a region's voxel next to
// them: the winding number changes only where the row's line passes through a triangle, by +1 or
// -1 (WindingNumberTree::crossingsAlongX), so counting the crossings between their centres gives
// theirs. A run of marked voxels is walked from the region before it and checked against the one
// after it. Where a crossing cannot be placed for sure (the line grazes an edge, a centre lies on
// a triangle, the grid's rows do not run along an axis of the mesh's frame) or the check fails,
// that run's voxels are decided one by one (WindingNumberTree::classOf). The tree is only built
// when it is needed. Winding numbers are integers off the surface, so only the voxels decided one
// by one can be uncertain.
#pragma once

#include <array>

#include "lib/core/Matrix.h"
#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/SimplicialComplex.h"
#include "lib/mesh/WindingNumber.h"

namespace Quor
{
    // As ClassifyVoxels, for a closed mesh only: `surface` marks the voxels that the surface enters
    // (same resolution), `skip` the voxels not to classify (same resolution, or empty). The caller
    // vouches that the mesh is closed; for any other mesh use ClassifyVoxels.
    InsideVoxels ClassifyClosedMeshVoxels(const SimplicialComplex<double, 3, 2>& mesh,
                                          const std::array<unsigned int, 3>& res, const XForm<double, 4>& gridToMesh,
                                          const RegularGrid<unsigned char, 3>& surface,
                                          const RegularGrid<unsigned char, 3>& skip, Report& report = Report::Silent());
} // namespace Quor
