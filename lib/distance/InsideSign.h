// The sign of a mesh's distance grid: negative at the voxels whose centre lies inside the mesh,
// inside meaning that the generalized winding number there has |w| >= 1/2 (WindingNumber.h).
#pragma once

#include <cstdint>

#include "lib/core/Matrix.h"
#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/BoxGrid.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    // Where the sign is evaluated. The winding number of an open mesh is invariant only under
    // similarities, so `modelToFrame` must be one; voxel (i, j, k) has its centre at
    // gridToFrame * (i, j, k) there. `halfDiagonal` bounds half a voxel's diagonal from above, in
    // the units of the distances.
    struct SignFrame
    {
        XForm<double, 4> modelToFrame;
        XForm<double, 4> gridToFrame;
        float halfDiagonal = 0;
    };

    // The 2^depth cube over the unit cube with the mesh fitted as the rasterizer fits it (its own
    // fit, so that the voxels it left empty hold none of the triangles); voxel units.
    SignFrame CubeSignFrame(const SimplicialComplex<double, 3, 2>& mesh, int depth, double scale);

    // A grid of chosen voxel sizes (BoxGrid.h), in model units: for equal sides, or for a closed
    // mesh, the rasterizer's own unit cube (a similarity of model space for equal sides; for a
    // closed mesh w is an integer that no orientation-preserving map changes, and the regions need
    // the frame in which the rasterizer filed the triangles); otherwise model coordinates minus
    // the grid's corner, whose grid rows still run along the mesh's axes.
    SignFrame BoxSignFrame(const BoxGrid& box, bool closedMesh);

    // Negates the distances of the grid `distances` at the voxels whose centre lies inside `mesh`
    // (model coordinates), evaluated in `frame`. Samples that are 0 stay +0 and are not classified;
    // the others keep their magnitude bit for bit.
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
                                  const SignFrame& frame, SurfaceSamples surface, Report& report = Report::Silent());
} // namespace Quor
