// Grid files: the distance grids slicesdf and trisdf write and gridtool reads (so does the
// Python reader, python/quorgrid.py, by the same grammar).
//
// A grid file is seven header lines, each ended by one line feed, then the samples:
//
//   line 1      G3
//   line 2      1 FLOAT
//   line 3      <res0> <res1> <res2>             the resolutions along x, y and z
//   lines 4..7  <m_r0> <m_r1> <m_r2> <m_r3>      row r = 0..3 of the 4x4 grid-to-model transform
//   samples     res0 * res1 * res2 little-endian IEEE 754 32-bit floats, x fastest (sample
//               (x, y, z) is number (z * res1 + y) * res0 + x), and nothing after them
//
// The writer prints the resolutions in decimal and every transform entry as TransformEntryText
// does: with "%f" (six decimals: "0.500000", "-2.500000") when that text reads back as the same
// float, else with the shortest "%.<N>g" (N from 1 to 9) that does ("0.03870049", "1e-07",
// "1.953125e-06"). The words of a line are separated by one blank.
//
// The reader accepts exactly this grammar and refuses everything else:
//   - A header line holds at most 1024 bytes before its line feed. Its words are separated by
//     single blanks: no leading, trailing or doubled blank, no tab, no carriage return.
//   - Line 1 is "G3" and line 2 "1 FLOAT", byte for byte.
//   - A resolution is 1 to 10 ASCII digits (leading zeros allowed) worth 0 to 2147483647.
//   - A transform entry is a decimal number:
//         [-] ( digits [ . [digits] ] | . digits ) [ (e|E) [+|-] digits ]
//     with ASCII digits: no "+" in front, no "_", no hexadecimal, no "inf" or "nan". Its value
//     rounded to the nearest double must be finite, and may be zero only when every digit
//     before the exponent is 0 (a number too small for a double is refused like one too big).
//   - The transform's last row is 0 0 0 1 by value ("-0" and "0.000" are 0).
//   - Exactly res0 * res1 * res2 * 4 bytes follow the header; the file is a regular file, and
//     its size is checked before any sample memory is allocated.
// Samples are returned as stored, non-finite values and negative zero included.
//
// Failures are Quor::Exception reports: the reader's reports name the file and what is wrong, the
// writer's are "[ERROR]" reports of "RegularGrid<float,3>::Write" (the name the programs'
// messages have always carried).
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "lib/core/Matrix.h"
#include "lib/grid/RegularGrid.h"
#include "lib/grid/SampleSource.h"

namespace Quor
{
    // Writes `count` floats to a stream with their bits, little-endian or (`bigEndian`) big-endian,
    // whatever the machine's order; false when a write fails.
    bool WriteFloatSamples(std::FILE* out, const float* samples, std::size_t count, bool bigEndian);
    // The same from a source, run by run. Throws what the source throws.
    bool WriteFloatSamples(std::FILE* out, SampleSource& samples, std::size_t count, bool bigEndian);

    // The shortest "%.<N>g" text, N from 1 to 9, that reads back as the same float bits, whether
    // read as a float (strtof) or as a double (strtod, as the readers do) rounded to float. Nine
    // significant digits always suffice for a finite float; a NaN gets "%.9g" ("nan").
    std::string ShortestFloatText(float value);

    // One transform entry as the writer prints it: "%f" when its six decimals read back as the same
    // float (so 1, 0.5 and the identity print as they always have), else ShortestFloatText.
    std::string TransformEntryText(float value);

    // The seven header lines as the writer prints them.
    std::string GridFileHeader(const unsigned int res[3], const XForm<float, 4>& gridToModel);

    // Writes one grid file through an AtomicFile (AtomicFile.h): a regular target is replaced
    // only once everything is written, so a failed run leaves an older file as it was; a target
    // that exists and is not a regular file (a device, a FIFO) is written directly.
    void WriteGridFile(const std::string& fileName, const unsigned int res[3], const float* samples,
                       const XForm<float, 4>& gridToModel);
    // The same from a source; what it throws goes through once the temporary is removed.
    void WriteGridFile(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                       const XForm<float, 4>& gridToModel);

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
