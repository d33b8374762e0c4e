/*
 * Describes the grid in a text header and has WriteHeaderAndSamples write the samples straight
 * after it. The header carries the transform in full double precision, column by column, so the
 * samples themselves go out in grid order without resampling.
 */
#include "lib/export/NrrdWriter.h"

#include <cstdio>

#include "lib/export/ExportFile.h"
#include "lib/grid/GridFile.h"

namespace Quor
{
    std::string NrrdHeader(const unsigned int res[3], const XForm<double, 4>& m)
    {
        const auto Number = ShortestDoubleText;
        std::string header = "NRRD0004\n";
        header += "type: float\ndimension: 3\nspace: left-posterior-superior\n";
        header +=
            "sizes: " + std::to_string(res[0]) + " " + std::to_string(res[1]) + " " + std::to_string(res[2]) + "\n";
        // Each bracket is one column of the transform, read down rows 0 to 2: the step in model
        // space from a voxel to its neighbour along that index axis.
        header += "space directions:";
        for (unsigned int c = 0; c < 3; c++)
            header += " (" + Number(m(0, c)) + "," + Number(m(1, c)) + "," + Number(m(2, c)) + ")";
        header += "\nkinds: domain domain domain\nendian: little\nencoding: raw\n";
        // The second line feed makes the blank line that ends an NRRD header; the samples start at
        // the very next byte.
        header += "space origin: (" + Number(m(0, 3)) + "," + Number(m(1, 3)) + "," + Number(m(2, 3)) + ")\n\n";
        return header;
    }

    void WriteNrrd(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                   const XForm<double, 4>& gridToModel)
    {
        WriteHeaderAndSamples(fileName, NrrdHeader(res, gridToModel), res, samples, false);
    }
} // namespace Quor
