// Legacy VTK structured points, binary (big-endian floats, as the format asks). The format knows
// an origin and a spacing per axis but no rotation, so a transform with an off-diagonal entry in
// its linear part is refused before anything is written (.nrrd holds such a grid).
#pragma once

#include <string>

#include "lib/core/Matrix.h"
#include "lib/grid/SampleSource.h"

namespace Quor
{
    // The bytes before the samples; refuses a rotated or sheared grid.
    std::string VtkHeader(const unsigned int res[3], const XForm<double, 4>& gridToModel);

    void WriteVtk(const std::string& fileName, const unsigned int res[3], SampleSource& samples,
                  const XForm<double, 4>& gridToModel);
} // namespace Quor
