// A multi-page TIFF as a volume of labels: page z is slice z.
#pragma once

#include <cstdint>
#include <string>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    // The labels (Label.h) of every page of the file, page z in slice z (x along a row, y down
    // the rows), read with TIFFReader. Every page must have the size of the first. All pages are
    // checked (layout, size, data enough for the declared size) before the volume is allocated.
    // Pages are counted on the progress meter "Reading pages". Errors are TIFFReader's, naming
    // the file and the page.
    // `peakBytesPerVoxel` as for StackSlices: checked once the pages are counted.
    RegularGrid<unsigned int, 3> StackTIFFPages(const std::string& fileName, Report& report = Report::Silent(),
                                                std::uint64_t peakBytesPerVoxel = 0);
} // namespace Quor
