// The parallel fill of the banded path beyond its band, over a grid of NearestTriangle samples
// (x fastest): each voxel first takes the triangle of its nearest seed, then the plane sweeps
// (PlaneSweeps.h) carry triangles on from there, and last the voxels walk over the mesh to nearer
// triangles (MeshWalk.h).
//
// The seeds are the band voxels whose triangle is surely their nearest (the caller's bound on
// their squared distance). An exact feature transform (FeatureEDT.h) names a nearest seed of every
// voxel by the distance between centres, with the voxel sides of the grid, and every voxel tries
// that seed's triangle at its own exact distance. Far from the band this is already a triangle
// near the true nearest one: the seeds along the line from a voxel to its nearest point on the
// mesh hold the triangle of that point, and the nearest seed lies near where the line leaves the
// band. The sweeps then mend what the seeds' grid misses, and the walk what the sweeps miss: a
// nearest triangle that no neighbouring voxel holds. Every stage runs on the worker threads, and
// the result does not depend on their number.
#pragma once

#include <array>

#include "lib/core/Report.h"
#include "lib/distance/banded/TriangleRecords.h"
#include "lib/mesh/MeshAdjacency.h"

namespace Quor
{
    // `triangles` are the records that the samples' indices refer to, made from the mesh whose
    // adjacency is `adjacency`; voxel (i, j, k) has its centre at CellCentre (GridFrames.h) of
    // i, j, k with the voxel sides `spacing`; the seeds are the voxels with a triangle at a squared
    // distance of at most `seedLimit2`. Without any seed only the sweeps and the walk run. The
    // progress meters are the sweeps' "Propagating distances" and the walk's "Walking the mesh".
    // An array that cannot be allocated is an error report; an error on any worker (or in the
    // report) is thrown once every worker has stopped.
    void FillFromNearestBandVoxels(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                                   const std::array<double, 3>& spacing, const CompactTriangle* triangles,
                                   const MeshAdjacency& adjacency, double seedLimit2,
                                   Report& report = Report::Silent());
} // namespace Quor
