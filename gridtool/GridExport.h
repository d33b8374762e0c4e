// Grid files converted to formats other tools read. Samples keep their bits; only the byte
// order changes where a format asks for it.
//
//   .npy   numpy's array format 1.0: dtype '<f4', C order, shape (z, y, x).
//   .nrrd  NRRD 4 with an attached raw little-endian body, space left-posterior-superior (the
//          frame ITK works in), space directions the transform's columns 0..2 and space
//          origin its column 3, so that voxel (0, 0, 0) sits at the transform's origin.
//   .vtk   legacy VTK structured points, binary (big-endian). The format knows no rotation,
//          so a transform with off-diagonal entries in its linear part is refused.
// Every format is refused for a grid whose transform's linear part is singular (GridTransform.h):
// the exports would give it zero or meaningless spacing.
// The output is written through an AtomicFile (lib/grid/AtomicFile.h): a temporary of its own
// beside the target, renamed into place once complete; failures are error reports.
#pragma once

#include <string>

#include "lib/grid/GridFile.h"

namespace Quor
{
    enum class ExportFormat
    {
        Npy,
        Nrrd,
        Vtk
    };

    // The format named by the file name's extension (compared without case); false when none.
    bool ExportFormatOf(const std::string& fileName, ExportFormat& format);

    void ExportGrid(const GridFile& grid, const std::string& fileName, ExportFormat format);
} // namespace Quor
