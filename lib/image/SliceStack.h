// A stack of image slices as a volume of colour labels.
//
// Slice z of the volume is image z of a list, read with ImageReader::ReadLabels; every image must
// have the size of the first. A pixel's label packs its colour into one integer (a 16-bit grey
// pixel's is its value: Label.h), so that a region of one colour is the set of voxels with one
// label.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"
#include "lib/image/Label.h"

namespace Quor
{
    // The labels of the images' pixels, image z in slice z (x along a row, y down the rows). The
    // slices are counted on the progress meter "Reading slices"; the readers' notes go to the
    // report. An image whose size differs from the first's is a thrown error, as is every
    // failure of a reader: its text is followed by " (slice <z> of <count>: <file name>)", so that
    // the slice at fault can be found in a long list. No images give an empty volume. The
    // slices after the first are decoded on the OpenMP workers (one slice's buffer each on top of
    // the volume); the volume, the notes (in slice order) and the error (the first failing
    // slice's) are those of reading them one after another.
    // With `peakBytesPerVoxel` above 0 (the caller's peak, bytes a voxel, for the volume it will
    // make of the labels), a volume whose peak exceeds the machine's memory is refused once the
    // first slice tells its size, before the volume is allocated (PhysicalMemory.h).
    RegularGrid<unsigned int, 3> StackSlices(const std::vector<std::string>& imageNames,
                                             Report& report = Report::Silent(), std::uint64_t peakBytesPerVoxel = 0);

    // The slices of a list read a range at a time, for a caller that holds only a few of them
    // (slicesdf under a memory budget). The labels, notes and errors are StackSlices': the first
    // slice gives the size, a slice of another size is refused, a reader's failure names the
    // slice, and within a range the notes come in slice order and the error is the first failing
    // slice's. The slices of a range are decoded on the OpenMP workers.
    class SliceRangeReader
    {
    public:
        // Reads the first slice (to learn the size; kept until slice 0 is asked for). Throws
        // when the list is empty or the first slice cannot be read.
        SliceRangeReader(std::vector<std::string> imageNames, Report& report = Report::Silent());
        ~SliceRangeReader();

        unsigned int width() const { return _width; }
        unsigned int height() const { return _height; }
        unsigned int depth() const { return static_cast<unsigned int>(_names.size()); }

        // Slices [first, first + count) into `out`, width * height * count labels, x fastest.
        void read(unsigned int first, unsigned int count, unsigned int* out);

        // The most bytes the reader holds beside `out` while it reads: a decoded slice a worker.
        std::uint64_t workingBytes() const;

    private:
        std::vector<std::string> _names;
        Report& _report;
        unsigned int _width = 0, _height = 0;
        std::unique_ptr<unsigned int[]> _first;
    };
} // namespace Quor
