// The last step of the parallel fill beyond the band: voxels walk over the mesh from the triangle
// they hold to nearer ones that share a corner with it. The fill carries triangles between
// neighbouring voxels, so a voxel whose nearest triangle none of its neighbours holds keeps one
// that is merely near, typically a neighbour of the nearest one on the mesh: the walk reaches it.
#pragma once

#include <array>
#include <cstddef>

#include "lib/core/Report.h"
#include "lib/distance/banded/TriangleRecords.h"
#include "lib/mesh/MeshAdjacency.h"

namespace Quor
{
    // The most triangles that may meet at a vertex for the walk to go round it.
    constexpr std::size_t MaxWalkedFan = 64;

    // Walks the voxels whose squared distance exceeds `seedLimit2` (within it the band voxels hold
    // their nearest triangle already) and where one of the six face neighbours holds another
    // triangle: within a region of voxels that all hold one triangle the fill found no better, and
    // the region's rim is where a walk finds one. Which voxels walk is decided before any does.
    // A walk steps to the nearest of the triangles across the edge or corner where the held
    // triangle's nearest point lies while one is strictly nearer; where the nearest point lies
    // inside the held triangle's face, it steps to the nearest of all the triangles that share a
    // corner with it, if one is strictly nearer, and goes on. A voxel reads only its own sample,
    // so the result depends on no thread count. Voxel layout and centres as
    // FillFromNearestBandVoxels; `adjacency` is that of the mesh the records were made from. The
    // progress meter "Walking the mesh" counts rows. The walk does not go round a vertex where more
    // than MaxWalkedFan triangles meet.
    void WalkOverMesh(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                      const std::array<double, 3>& spacing, const CompactTriangle* triangles,
                      const MeshAdjacency& adjacency, double seedLimit2, Report& report = Report::Silent());
} // namespace Quor
