// OpenVDB files (.vdb): one FloatGrid named "distance".
//
// Frame. OpenVDB's index space is cell-centred at integer coordinates, as the grid file is:
// voxel (i, j, k) is index point (i, j, k), and the grid's linear transform is the
// grid-to-model transform itself (no half-voxel shift), so indexToWorld(i, j, k) is the model
// position of voxel (i, j, k). World coordinates are model coordinates as they are; OpenVDB has
// no anatomical frame. OpenVDB multiplies row vectors, so its matrix is our transpose.
//
// Content. Without ExportOptions::bandLimit the grid is dense: every voxel of the grid is active
// with its sample (infinities and NaNs included) and the background, which answers only for
// points outside the grid's box, is 0. With a band limit b it is sparse: a voxel is active when
// |sample| <= b, and the background is b. With ExportOptions::levelSet the grid class is
// GRID_LEVEL_SET and every inactive value is -b where the sample is negative (inside) and +b
// elsewhere: inside 8^3 blocks with an active voxel voxel by voxel, and whole blocks with none
// as inactive tiles of -b; elsewhere the grid class is GRID_UNKNOWN. Voxels past the grid's
// edge inside an edge block take the sign of the nearest voxel of the grid.
//
// Writing. The file goes through the same AtomicFile as every export (ExportFile.h), with the
// stream seekable as OpenVDB's own File writer wants it; a target that cannot seek (a FIFO)
// fails. OpenVDB is initialized once, on first use, from whichever thread comes first; its
// errors are reported as "OpenVDB failed to write <file>: <what OpenVDB said>".
#pragma once

#include <string>

#include "lib/core/Matrix.h"
#include "lib/export/ExportOptions.h"

namespace Quor
{
    void WriteVdb(const std::string& fileName, const unsigned int res[3], const float* samples,
                  const XForm<double, 4>& gridToModel, const ExportOptions& options);
} // namespace Quor
