// The signed distance to the boundary of one label's region in a label volume, in voxels or, with
// a voxel spacing, in the units of the spacing.
//
// The boundary voxels (the seeds of the transform) are the target voxels that have one of their
// 26 neighbours inside the grid of another label; the grid's border is not a boundary, so a
// region that fills the grid has no boundary voxel of its own there. Every voxel gets the
// Euclidean distance between its centre and the nearest boundary voxel's centre, negated inside
// the region: target voxels hold negative values, boundary voxels negative zero. The distance is
// the square root of the exact squared distance, correctly rounded to float. A region without
// boundary voxels (one that fills the grid) holds -sqrt(n0^2 + n1^2 + n2^2) everywhere, the
// far value of SquaredEDT. With a spacing other than 1 1 1 the distances are SpacedEDT's
// (SpacedEDT.h): lengths of the offsets scaled by the spacing, and a region without boundary
// voxels holds minus the length of the grid's diagonal in those units.
//
// Memory: the label volume (4 bytes a voxel), the seed mask and the region's flags (1 byte each).
// Once the mask and the flags are made, the labels' array takes the squared distances (or
// SpacedEDT's nearest seeds) and then, in place, the float result. The peak is 6 bytes a voxel. Every loop over voxels
// runs in storage order, with the slices shared among the OpenMP worker threads; the result does not depend on their
// number.
#pragma once

#include <array>
#include <bit>
#include <cstddef>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    // Takes the label volume over; its array ends up holding the result, each sample the 32 bits
    // of a float (read them with SignedDistanceAt, or write the array as floats). Reports the main
    // stage "Got mask: " (the boundary mask and the region's flags) and passes the report on to
    // the engine, whose detail stages and progress follow. `spacing` is the voxel's sides along
    // x, y and z: exactly 1 1 1 takes SquaredEDT, any other SpacedEDT. A volume without any voxel
    // of the target label is a thrown error, as are a side above MaxEDTSide (SquaredEDT.h) and a
    // spacing that SpacedEDT refuses.
    RegularGrid<unsigned int, 3> GetSignedEDT(RegularGrid<unsigned int, 3> labels, unsigned int target,
                                              Report& report = Report::Silent(),
                                              const std::array<double, 3>& spacing = {1, 1, 1});

    // Sample i of GetSignedEDT's result as the float it holds.
    inline float SignedDistanceAt(const RegularGrid<unsigned int, 3>& distances, std::size_t i)
    {
        return std::bit_cast<float>(distances[i]);
    }
} // namespace Quor
