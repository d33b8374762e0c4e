// The propagation sweeps of the banded path over a grid of NearestTriangle samples (x fastest).
//
// A step tries the source voxel's triangle for the target voxel and keeps it if it is strictly
// nearer at the target's centre. The volume is swept forward then backward along z; after each
// slice's transfer from its neighbour, that slice is swept forward then backward along y; after
// each row's transfer, that row forward then backward along x. Slice transfers run on a team of
// the worker threads, slices and rows on the calling thread. The result does not depend on the
// number of workers.
#pragma once

#include <array>

#include "lib/core/Report.h"
#include "lib/distance/banded/TriangleRecords.h"

namespace Quor
{
    // `triangles` are the records that the samples' indices refer to; voxel (i, j, k) has its
    // centre at CellCentre (GridFrames.h) of i, j, k with the voxel sides `spacing`. A progress meter
    // "Propagating distances" counts the slice steps. A memo that cannot be allocated is an error
    // report; an error on any worker (or in the report) stops the sweeps and is thrown after the
    // team has ended.
    void SweepVolume(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                     const std::array<double, 3>& spacing, const CompactTriangle* triangles,
                     Report& report = Report::Silent());

    // The same over the unit cube: spacing 1 / res[a] along axis a.
    void SweepVolume(NearestTriangle* volume, const std::array<unsigned int, 3>& res, const CompactTriangle* triangles,
                     Report& report = Report::Silent());
} // namespace Quor
