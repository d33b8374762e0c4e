// The parallel fill of the banded path beyond its band, over a grid of NearestTriangle samples
// (x fastest): each voxel takes the triangle of its nearest band voxel, then the best of its
// neighbours' triangles.
//
// The band is the voxels that hold a triangle. An exact feature transform (FeatureEDT.h) names,
// for every voxel, a nearest band voxel by the distance between centres (with the voxel sides of
// the grid); the voxels beyond the band take that band voxel's triangle at their own exact
// distance to it. Then NeighbourPasses times every voxel tries the triangles of its 26 neighbours
// and keeps the nearest, strictly nearer than its own; a pass reads only the triangles of the pass
// before (Jacobi), so the voxels of a pass are independent. Every stage is shared among the worker
// threads, and the result does not depend on their number.
//
// A voxel whose nearest point on the mesh lies in a triangle that the band holds near the line
// from the voxel to that point gets that triangle: the band voxels along the line hold it, and
// the nearest band voxel lies near where the line leaves the band.
#pragma once

#include <array>

#include "lib/core/Report.h"
#include "lib/distance/banded/TriangleRecords.h"

namespace Quor
{
    // Rounds of the plane sweeps after the seeds' triangles are taken.
    constexpr int PlaneRounds = 2;

    // `triangles` are the records that the samples' indices refer to; voxel (i, j, k) has its
    // centre at CellCentre (GridFrames.h) of i, j, k with the voxel sides `spacing`. Without a
    // band voxel nothing changes. A progress meter "Propagating distances" counts the rows of
    // the stages after the feature transform (whose own stages are not reported). An array that
    // cannot be allocated is an error report; an error on any worker (or in the report) is thrown
    // once every worker has stopped.
    void FillFromNearestBandVoxels(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                                   const std::array<double, 3>& spacing, const CompactTriangle* triangles,
                                   double seedLimit2, Report& report = Report::Silent());
} // namespace Quor
