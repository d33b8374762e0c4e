// NRRD 4 with an attached raw little-endian float body. The header declares the space
// left-posterior-superior (the frame ITK and 3D Slicer work in) and takes the model coordinates
// as coordinates of that frame: space directions are the transform's columns 0..2 and space
// origin its column 3, so that voxel (i, j, k) sits where the transform puts it. Numbers are the
// shortest text that reads back as the same double.
#pragma once

#include <string>

#include "lib/core/Matrix.h"
#include "lib/grid/SampleSource.h"

namespace Quor
{
    // The bytes before the samples.
    std::string NrrdHeader(const unsigned int res[3], const XForm<double, 4>& gridToModel);

    void WriteNrrd(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                   const XForm<double, 4>& gridToModel);
} // namespace Quor
