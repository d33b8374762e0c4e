// The parallel fill of the banded path beyond its band: sweeps of whole planes of voxels, each
// plane on one worker, over a grid of NearestTriangle samples (x fastest).
//
// A plane sweep is the slice sweep of Sweeps.h in a plane of rows along x: forward then backward
// over its rows, each row's transfer from the row before (every voxel tries the triangle of the
// voxel beside it, TryOnce in TryTriangle.h) followed by a sweep of the row forward and backward
// along x. A round sweeps every slice of fixed z (rows along y), then every plane of fixed y (rows
// along z). The planes of one orientation share no voxel, so they are shared among the worker
// threads, and each is swept the same way whoever sweeps it: the result does not depend on the
// number of workers. One round brings a triangle to every voxel when any voxel has one; further
// rounds let a triangle turn from z back to y and x, which the serial sweeps do within their
// single pass.
#pragma once

#include <array>

#include "lib/core/Report.h"
#include "lib/distance/banded/TriangleRecords.h"

namespace Quor
{
    // The rounds that FillByPlaneSweeps runs. Two are enough before the walk over the mesh
    // (MeshWalk.h): the walk mends what the sweeps leave on a connected mesh, but cannot cross
    // from one part of a mesh to another, and a second round carries triangles between the parts.
    // With two the nearest fill comes nearer the true distance than the serial sweeps do, on the
    // mean and in the worst case (bench/fill_accuracy_bench.cpp).
    constexpr int PlaneSweepRounds = 2;

    // `triangles` are the records that the samples' indices refer to; voxel (i, j, k) has its
    // centre at CellCentre (GridFrames.h) of i, j, k with the voxel sides `spacing`. A progress
    // meter "Propagating distances" counts the rows. A memo that cannot be allocated is an error
    // report; an error on any worker (or in the report) stops the sweeps and is thrown once every
    // worker has stopped.
    void FillByPlaneSweeps(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                           const std::array<double, 3>& spacing, const CompactTriangle* triangles,
                           Report& report = Report::Silent());
} // namespace Quor
