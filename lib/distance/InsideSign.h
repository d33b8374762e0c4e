// The sign of a mesh's distance grid: negative at the voxels whose centre lies inside the mesh,
// inside meaning that the generalized winding number there has |w| >= 1/2 (WindingNumber.h).
#pragma once

#include <cstdint>

#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    // Negates the distances of the 2^depth grid `distances` (voxel (i, j, k) centred as GridFrames.h
    // places it) at the voxels inside `mesh`, in model coordinates, fitted into the unit cube with
    // `scale` as the rasterizer fits it. Samples that are 0 stay +0 and are not classified; the others
    // keep their magnitude bit for bit. The winding number is evaluated in unit-cube coordinates.
    // Returns the count of voxels whose |w| lies within 0.1 of 1/2 (ClassifyVoxels). Reports the
    // detail stage "Classified inside voxels: " and the classification's progress. A grid that cannot
    // be allocated is an error report.
    //
    // On a closed mesh the voxels off the surface are decided one region at a time (ClosedRegions.h);
    // `surface` says which samples mark the voxels the surface may enter.
    enum class SurfaceSamples
    {
        Unknown,      // the mesh is not closed: every voxel is classified on its own
        Zero,         // the samples that are 0 are exactly the voxels the surface enters (exact path)
        HalfDiagonal, // a voxel the surface enters holds its distance to a triangle in it, so at most
                      // half the voxel's diagonal (banded path)
    };
    std::uint64_t ApplyInsideSign(RegularGrid<float, 3>& distances, const SimplicialComplex<double, 3, 2>& mesh,
                                  int depth, double scale, SurfaceSamples surface, Report& report = Report::Silent());
} // namespace Quor
