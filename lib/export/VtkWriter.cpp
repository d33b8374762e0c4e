/*
 * Builds the text header of a legacy VTK structured-points file from a grid's resolution and
 * transform, then hands it with the samples to the shared export routine. The header is complete
 * before that routine is called, so a refused transform never reaches the output file.
 */
#include "lib/export/VtkWriter.h"

#include <cstdio>

#include "lib/core/Messages.h"
#include "lib/export/ExportFile.h"
#include "lib/grid/GridFile.h"

namespace Quor
{
    std::string VtkHeader(const unsigned int res[3], const XForm<double, 4>& m)
    {
        const auto Number = ShortestDoubleText;
        // Each off-diagonal entry must compare equal to 0, so a rounding residue of 1e-9 is
        // refused while -0 passes.
        for (unsigned int r = 0; r < 3; r++)
            for (unsigned int c = 0; c < 3; c++)
                if (r != c && m(r, c) != 0)
                    QUOR_ERROR(ExportFunction, "The legacy VTK format cannot hold a rotated or sheared grid; ",
                               "convert to .nrrd instead");
        // Widened before multiplying: 2048 x 2048 x 2048 gives 8589934592, which 32 bits cannot
        // hold.
        const std::size_t count = std::size_t(res[0]) * res[1] * res[2];
        std::string header = "# vtk DataFile Version 3.0\ndistance grid\nBINARY\nDATASET STRUCTURED_POINTS\n";
        header +=
            "DIMENSIONS " + std::to_string(res[0]) + " " + std::to_string(res[1]) + " " + std::to_string(res[2]) + "\n";
        header += "ORIGIN " + Number(m(0, 3)) + " " + Number(m(1, 3)) + " " + Number(m(2, 3)) + "\n";
        header += "SPACING " + Number(m(0, 0)) + " " + Number(m(1, 1)) + " " + Number(m(2, 2)) + "\n";
        header += "POINT_DATA " + std::to_string(count) + "\n";
        header += "SCALARS distance float 1\nLOOKUP_TABLE default\n";
        return header;
    }

    void WriteVtk(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                  const XForm<double, 4>& gridToModel)
    {
        WriteHeaderAndSamples(fileName, VtkHeader(res, gridToModel), res, samples, true);
    }
} // namespace Quor
