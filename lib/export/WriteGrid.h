// One call that writes a float grid in the format its file name asks for, so that every program
// and gridtool write each format the same way.
//
// By the extension, compared without case (ExportFormat.h):
//   .npy          NpyWriter.h      numpy, float32, shape (z, y, x)
//   .nrrd         NrrdWriter.h     raw floats, space directions and origin in LPS
//   .vtk          VtkWriter.h      legacy structured points; no rotation or shear
//   .nii .nii.gz  NiftiWriter.h    NIfTI-1 float32, sform and (when it can) qform, in RAS
//   .vdb          VdbWriter.h      OpenVDB FloatGrid, dense or a band (ExportOptions)
//   anything else                  a grid file (GridFile.h: WriteGridFile), byte for byte as ever
// Samples are res[0] * res[1] * res[2] floats, x fastest; the transform maps voxel (x, y, z, 1)
// to the model position of its centre.
//
// Every export format refuses a transform whose 3x3 linear part is singular (GridTransform.h):
// it would carry zero or meaningless spacing. ExportOptions are checked first: a band limit
// must be finite and above 0, and a level set needs one. Nothing is written when a check fails.
// Every file goes through an AtomicFile (ExportFile.h): a failure leaves neither a partial
// target nor a temporary. Failures are Quor::Exception reports of "Quor::WriteGrid".
#pragma once

#include <optional>
#include <string>

#include "lib/core/Matrix.h"
#include "lib/export/ExportOptions.h"
#include "lib/grid/GridFile.h"
#include "lib/grid/SampleSource.h"

namespace Quor
{
    // The programs' call, with WriteGridFile's arguments. For an export format the float
    // transform is taken as a grid file of it reads back (each entry's TransformEntryText read
    // as a double), so a program's export is byte for byte gridtool's conversion of the grid
    // file the program would have written.
    void WriteGrid(const std::string& fileName, const unsigned int res[3], const float* samples,
                   const XForm<float, 4>& gridToModel, const ExportOptions& options = {});

    // The same from a source, for a grid that is not in memory as a whole. A .vdb output needs
    // the samples together (OpenVDB builds its tree of them): it is refused when the source
    // cannot give them at once, before anything is written.
    void WriteGrid(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                   const XForm<float, 4>& gridToModel, const ExportOptions& options = {});

    // How an output of this name stores its samples when it stores them raw after a header
    // (every format but .nii.gz and .vdb): the header's bytes, byte for byte WriteGrid's, and the
    // samples' byte order. Nothing for the other formats. Refuses what WriteGrid refuses for
    // these arguments.
    struct RawSampleLayout
    {
        std::string header;
        bool bigEndian = false;
    };
    std::optional<RawSampleLayout> RawSampleLayoutOf(const std::string& fileName, const unsigned int res[3],
                                                     const XForm<float, 4>& gridToModel,
                                                     const ExportOptions& options = {});

    // gridtool's call: a grid file as read, with its transform as read (doubles).
    void WriteGrid(const std::string& fileName, const GridFile& file, const ExportOptions& options = {});
} // namespace Quor
