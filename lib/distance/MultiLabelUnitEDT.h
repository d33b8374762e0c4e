// MultiLabelEDT (MultiLabelEDT.h) for voxels of side 1 along every axis, in integers.
//
// With coordinates, the parabolas of MultiLabelEDT.cpp enter the same envelopes in the same
// order, every comparison is the one the double engine makes on the same exact integers, and
// the crossings are computed in the same double expression, so the voxel named of two equally
// near ones is the double engine's. Without them only the distances are wanted, which are the
// same whichever voxel wins a tie: the passes carry squared distances under SquaredEDT.cpp's
// keys and exact crossings, the x pass marks in each sample whether its label differs from the
// ones at y - 1 and z - 1, and the y and z passes read no labels. Either way each distance is
// the float of the square root of the exact squared distance, correctly rounded.
//
// For MultiLabelEDT's own use, after it has checked the sides: the same contract, with the
// spacing 1 1 1, for labels of 8, 16, 32 and 64 bits (instantiated for those).
#pragma once

#include <array>
#include <cstdint>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    template <typename Label>
    RegularGrid<unsigned int, 3> MultiLabelUnitEDT(const Label* labels, const std::array<unsigned int, 3>& res,
                                                   const std::array<bool, 3>& border,
                                                   const std::array<std::int32_t*, 3>& nearest, Report& report);
} // namespace Quor
