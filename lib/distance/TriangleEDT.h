// The squared distance transform of a grid of triangle indices, naming each voxel's triangle.
//
// Input: an int per voxel, x fastest: a triangle index (not negative) at a seed, -1 elsewhere.
// The squares returned are those SquaredEDT gives for the mask of the seeds, bit for bit, and
// each sample of `triangles` is overwritten with the index held by the seed that
// SquaredFeatureEDT names for that voxel (FeatureEDT.h: of equally near seeds, the one of the
// lowest linear index); -1 everywhere when there is no seed. The passes carry the seeds'
// indices themselves instead of the seeds' positions, in place, so neither a mask nor a grid of
// positions is made. Same limits, stages, progress and errors as SquaredEDT; the result does not
// depend on the number of worker threads.
#pragma once

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    RegularGrid<unsigned int, 3> SquaredTriangleEDT(RegularGrid<int, 3>& triangles, Report& report = Report::Silent());
} // namespace Quor
