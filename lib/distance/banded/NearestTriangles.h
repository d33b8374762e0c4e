// Distances from voxel centres to the triangles of a rasterized mesh, exact within a band and
// propagated beyond it: the banded path.
//
// Everything is in the path's frame (PathFrame, GridFrames.h): for the 2^depth cube the unit cube,
// where voxel (x, y, z) of an n^3 grid has its centre at ((x + 0.5)/n, (y + 0.5)/n, (z + 0.5)/n)
// and side h = 1/n; for a grid of chosen voxel sizes h_a (options.voxelGrid) model coordinates
// minus the grid's corner, with centres ((x + 0.5) h_0, (y + 0.5) h_1, (z + 0.5) h_2). Results are
// squared distances in that frame; the caller takes roots (and scales unit-cube ones to voxel
// units).
//
// Stages: rasterize (only the triangles of each occupied voxel are kept); build one triangle
// record per triangle (TriangleRecords.h); search, for every voxel of the band, the voxels of a
// box of (2 radius + 1)^3 around it for the nearest triangle filed in them (BandSearch.h); then
// fill the voxels beyond the band as options.fill asks: sweep nearest-triangle indices forward
// and backward along z, y and x on one thread (BandFill::Sweeps, Sweeps.h), take the nearest seed's
// triangle and sweep whole planes on all the workers (BandFill::Nearest, NearestFill.h), or leave them
// (BandFill::None). Inside the band the search finds the true nearest triangle among those filed
// within the box; beyond it a voxel gets the best triangle that the fill brings, which need not
// be the nearest. A voxel that nothing reaches keeps +infinity and triangle -1. Triangle indices
// are signed 32-bit.
#pragma once

#include "lib/core/Report.h"
#include "lib/distance/MeshGridOptions.h"
#include "lib/distance/banded/TriangleRecords.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    // The nearest triangle of every voxel of the 2^depth grid (or of the box grid), with the
    // transform from grid to model coordinates and the frame. `options.radius` is the search box's
    // half side in voxels along every axis (0: only a
    // voxel's own list; a negative radius counts as 0); threads are not used. Validates the
    // options (ValidatedOptions). Reports the detail stages "Rasterized: ", "Set keys: ",
    // "Computed initial distances: " and, unless the fill is BandFill::None, "Propagated
    // distances: ", with progress. A grid that
    // cannot be allocated is an error report; errors on the workers are thrown once, after the
    // workers have stopped.
    ModelGrid<NearestTriangle> NearestTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                const MeshGridOptions& options, Report& report = Report::Silent());

    // The band alone, as BandFill::None leaves it, in the form that is written out: distances in
    // voxel units for the 2^depth cube and model lengths for a box grid (float(sqrt(distance2)),
    // times 2^depth in single precision for the cube), +infinity beyond the band; with
    // `withTriangles` each voxel's triangle too (-1 beyond the band), else `triangles` is empty.
    // These are the bytes that NearestTriangles' records give once converted, made without the
    // grid of records. options.fill is not read. Stages, progress and errors as NearestTriangles.
    struct BandDistances
    {
        ModelGrid<float> distances;
        RegularGrid<int, 3> triangles;
    };
    BandDistances NearestBandDistances(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options,
                                       bool withTriangles, Report& report = Report::Silent());
} // namespace Quor
