// MultiLabelEDT (MultiLabelEDT.h) for voxels of side 1 along every axis, in integers.
//
// The parabolas of MultiLabelEDT.cpp enter the same envelopes in the same order, and every
// comparison is the one the double engine makes on the same exact integers (the crossings are
// even computed in the same double expression), so the results, including which of two equally
// near voxels is named, are the double engine's bytes; only the work is cheaper. Without
// coordinates the passes carry squared distances instead of seeds, and the z pass reads no
// labels: the slice stage marks in each sample whether its label differs from the one below.
//
// For MultiLabelEDT's own use, after it has checked the sides: the same contract, with the
// spacing 1 1 1.
#pragma once

#include <array>
#include <cstdint>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    RegularGrid<unsigned int, 3> MultiLabelUnitEDT(const std::uint32_t* labels, const std::array<unsigned int, 3>& res,
                                                   const std::array<bool, 3>& border,
                                                   const std::array<std::int32_t*, 3>& nearest, Report& report);
} // namespace Quor
