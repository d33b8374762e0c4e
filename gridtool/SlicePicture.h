// Pictures of axis-aligned slices of a distance grid.
//
// Orientation: a slice across z shows x to the right and y upwards; across y, x to the right
// and z upwards; across x, y to the right and z upwards. One voxel becomes zoom x zoom pixels.
//
// Colours: a diverging map centred on 0, scaled by `scale` (the largest finite magnitude of
// the whole grid, so that slices of one grid compare): negative samples (inside) run from
// near-white to blue, positive ones (outside) from near-white to red. +-infinity is gold, NaN
// magenta. The zero level is a black contour one voxel thick: the samples within half a voxel
// of 0 (the grids hold distances in voxel units), and where the sign flips between neighbours
// in the slice, the sample nearer 0.
#pragma once

#include <string>
#include <vector>

#include "gridtool/PNGWrite.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    // Axis 0, 1 or 2 (x, y or z); `index` must lie inside the grid along that axis.
    RGBImage SlicePicture(const RegularGrid<float, 3>& grid, unsigned int axis, unsigned int index, double scale,
                          unsigned int zoom);

    // `count` slice indices spread evenly over `size`: the centres of `count` equal parts.
    std::vector<unsigned int> EvenlySpacedIndices(unsigned int size, unsigned int count);

    // Slices side by side, `columns` to a row, row by row, each with its axis letter and index
    // written above it. Layout (gap G = 4, label strip L = 11 pixels, slice picture w x h):
    //   width  = columns * w + (columns + 1) * G
    //   height = rows * (L + h) + (rows + 1) * G, rows = ceil(slices / columns).
    RGBImage MontagePicture(const RegularGrid<float, 3>& grid, unsigned int axis,
                            const std::vector<unsigned int>& indices, unsigned int columns, double scale,
                            unsigned int zoom);

    constexpr unsigned int MontageGap = 4;
    constexpr unsigned int MontageLabel = 11;
} // namespace Quor
