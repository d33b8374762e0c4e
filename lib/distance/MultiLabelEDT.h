// The distance transform of every label of a label volume at once.
//
// Input: labels of 32 bits (or of 8, 16 or 64, below), x fastest (sample (x, y, z) at
// (z * n1 + y) * n0 + x). Output: for each voxel of label L != 0, the bits of the float distance
// from its centre to the centre of the nearest voxel whose label is not L (label 0 included),
// with the voxel's sides `spacing` (sx, sy, sz), evaluated as SpacedEDT.h says from the integer
// offsets of that voxel; +0 at the voxels of label 0. With `border` the volume is taken to be
// surrounded by a layer of label 0 one voxel thick (along the axes it names), whose voxels (at
// coordinates -1 and n along an axis) count as other labels; without it a volume of one label
// only has no other label and holds +infinity.
//
// One pass over the volume whatever the number of labels: the x pass measures within runs of
// equal label, whose ends' neighbours are the seeds; in the y and z passes a voxel of label L
// looks only at the samples of its own run along the line and at the two voxels just outside it,
// which belong to other labels: any sample beyond such a voxel is farther than it. Where two
// voxels are about equally near, which is named depends on the labels and the spacing alone,
// never on the number of worker threads.
//
// Each non-null nearest[a] (a = 0, 1, 2 for x, y, z, an array of one value per voxel) receives
// the coordinates of the voxel measured to: the voxel itself at label 0, -1 or n_a for the border
// layer, -1 in all three where the volume holds no other label.
//
// For the spacing 1 1 1 the passes run in integers (MultiLabelUnitEDT.h), with the results the
// double passes would give, ties included.
//
// Refused with a thrown error before any work: a side above MaxEDTSide (SquaredEDT.h) and the
// spacings SpacedEDT refuses (counting the border layer's two voxels per axis). Memory: the
// labels, the result, the caller's coordinates and per-worker tables of a line's length. Reports
// the stages "Initial propagation: " (x and y) and "Remaining propagation: " (z), with progress
// for each.
#pragma once

#include <array>
#include <cstdint>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    struct MultiLabelOptions
    {
        std::array<double, 3> spacing{1, 1, 1};
        // Per axis (x, y, z): whether the layer of label 0 lies beyond both ends.
        std::array<bool, 3> border{false, false, false};
    };

    RegularGrid<unsigned int, 3> MultiLabelEDT(const RegularGrid<unsigned int, 3>& labels,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest = {},
                                               Report& report = Report::Silent());

    // The same on the caller's array of labels of resolution `res`, laid out as a grid's.
    RegularGrid<unsigned int, 3> MultiLabelEDT(const std::uint32_t* labels, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest = {},
                                               Report& report = Report::Silent());

    // The same on labels of 8, 16 and 64 bits, each value its own label, read where they are.
    RegularGrid<unsigned int, 3> MultiLabelEDT(const std::uint8_t* labels, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest = {},
                                               Report& report = Report::Silent());
    RegularGrid<unsigned int, 3> MultiLabelEDT(const std::uint16_t* labels, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest = {},
                                               Report& report = Report::Silent());
    RegularGrid<unsigned int, 3> MultiLabelEDT(const std::uint64_t* labels, const std::array<unsigned int, 3>& res,
                                               const MultiLabelOptions& options,
                                               const std::array<std::int32_t*, 3>& nearest = {},
                                               Report& report = Report::Silent());
} // namespace Quor
