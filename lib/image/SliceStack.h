// A stack of image slices as a volume of colour labels.
//
// Slice z of the volume is image z of a list, read with ImageReader::ReadColor; every image must
// have the size of the first. A pixel's label packs its colour into one integer, so that a
// region of one colour is the set of voxels with one label.
#pragma once

#include <string>
#include <vector>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"

namespace Quor
{
    // A pixel's label: its colour packed as red << 16 | green << 8 | blue. Components above 255
    // run into the neighbouring colour's bits, as the packing does.
    constexpr unsigned int PackLabel(unsigned int red, unsigned int green, unsigned int blue)
    {
        return (((red << 8) | green) << 8) | blue;
    }

    // The labels of the images' pixels, image z in slice z (x along a row, y down the rows). The
    // slices are counted on the progress meter "Reading slices"; the readers' notes go to the
    // report. An image whose size differs from the first's is a thrown error, as is every
    // failure of a reader. No images give an empty volume.
    RegularGrid<unsigned int, 3> StackSlices(const std::vector<std::string>& imageNames,
                                             Report& report = Report::Silent());
} // namespace Quor
