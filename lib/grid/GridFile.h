// Reading a grid file back: the counterpart of RegularGrid<float,3>::Write.
//
// The header must have exactly the layout the writer produces: "G3", "1 FLOAT", three
// resolutions that fit a signed 32-bit integer, four lines of four finite numbers (the
// grid-to-model transform row by row, last row 0 0 0 1), each line ended by a single line feed.
// After the header the file holds exactly res0 * res1 * res2 little-endian 32-bit floats, x
// fastest; a short or a long file is refused. The size is checked against the file before any
// sample memory is allocated. Samples are returned as stored, non-finite values and negative
// zero included. Every refusal throws a Quor::Exception naming the file and what is wrong.
#pragma once

#include <string>

#include "lib/core/Matrix.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    struct GridFile
    {
        RegularGrid<float, 3> grid;
        // Grid index coordinates (x, y, z, 1) to model coordinates, as printed in the header.
        XForm<double, 4> gridToModel;
        // The number of bytes before the first sample.
        std::size_t headerBytes = 0;
    };

    GridFile ReadGridFile(const std::string& fileName);
} // namespace Quor
