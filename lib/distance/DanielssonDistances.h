// Distances from voxel centres to the triangles of a rasterized mesh, exact within a band and
// propagated beyond it.
//
// Everything is in unit-cube coordinates (see MeshGrid.h): voxel (x, y, z) of an n^3 grid has its
// centre at ((x + 0.5)/n, (y + 0.5)/n, (z + 0.5)/n) and side h = 1/n. Results are squared
// unit-cube distances; the caller takes roots and scales to voxel units.
//
// Stages: rasterize; build one TriangleKey per triangle; search, for every voxel, the voxels of a
// box of (2 radius + 1)^3 around it in order of increasing lower bound for the nearest triangle
// filed in them; then sweep nearest-triangle indices forward and backward along z, y and x. Inside
// the band the search finds the true nearest triangle among those filed within the box; beyond
// it a voxel gets the best triangle that the sweeps bring, which need not be the nearest. A voxel
// that nothing reaches keeps +infinity and triangle -1. Triangle indices are signed 32-bit.
#pragma once

#include <array>
#include <limits>
#include <vector>

#include "lib/core/Matrix.h"
#include "lib/core/Point.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    // What closest-point queries against one triangle v0, v1, v2 need, computed once.
    struct TriangleKey
    {
        // Edge j lies opposite vertex j: edge 0 runs from v1 to v2, edge 1 from v0 to v2, edge 2
        // from v0 to v1. `inverseSquareLength` is 1 / (D.D), or 0 for an edge of zero length
        // (after the matrix inverse's warning), which makes every projection its start point.
        struct Edge
        {
            Point<double, 3> start, direction;
            double inverseSquareLength = 0;
        };

        Point<double, 3> origin;       // v0
        Point<double, 3> e1, e2;       // v1 - v0, v2 - v0
        SquareMatrix<double, 2> inverseGram; // inverse of [e1.e1, e1.e2; e2.e1, e2.e2], unchecked
        Edge edges[3];

        TriangleKey() = default;
        explicit TriangleKey(const Simplex<double, 3, 2>& triangle);

        // The point of the triangle nearest to q. The weights of q's projection onto the plane
        // decide: inside the triangle the projection itself; otherwise the nearest of the
        // clamped projections onto the edges whose opposite weight is negative. A triangle whose
        // Gram determinant is exactly zero gives a point that is not a number.
        Point<double, 3> ClosestPoint(const Point<double, 3>& q) const;
    };

    // A voxel offset of the search box and the smallest squared distance from a voxel's centre to
    // any point of the voxel at that offset: h^2 times the sum over nonzero components c of
    // (|c| - 0.5)^2.
    struct NeighborOffset
    {
        int dx = 0, dy = 0, dz = 0;
        double lowerBound = 0;

        static double LowerBound(int dx, int dy, int dz, double h);
    };

    // The search box of a grid with `side` voxels per side, by increasing lower bound. The radius
    // is clamped to side - 1, since larger offsets reach no voxel; the box is mirror-symmetric,
    // so only offsets with dx, dy, dz >= 0 are kept, and each stands for its up to eight mirror
    // images, which share its bound. The first entry is (0, 0, 0) with bound 0. The entry count is
    // checked before allocating; a table that cannot be had is an error report.
    std::vector<NeighborOffset> NeighborTable(unsigned int radius, unsigned int side, double h);

    // A voxel's nearest triangle so far. Made uninitialised: every user sets both fields. Packed
    // to 12 bytes (4-byte alignment), since one is kept per voxel of the whole grid.
#pragma pack(push, 4)
    struct NearestTriangle
    {
        double distance2; // squared unit-cube distance, +infinity for none
        int triangle;     // index into the keys, -1 for none

        static NearestTriangle None() { return {std::numeric_limits<double>::infinity(), -1}; }
    };
#pragma pack(pop)
    static_assert(sizeof(NearestTriangle) == 12);

    // The propagation sweeps over a grid of NearestTriangle samples (x fastest, resolution res).
    // A step tries the source voxel's triangle for the target voxel whose centre is q and keeps it
    // if it is strictly nearer. SweepVolume runs forward then backward along z, handing each
    // slice to SweepSlice after its transfer; SweepSlice does the same along y within one slice
    // with SweepRow; SweepRow along x within one row. `q` carries the coordinates that the outer
    // levels fixed. Slice transfers run on the worker threads; slices and rows on the caller.
    void SweepVolume(NearestTriangle* volume, const std::array<unsigned int, 3>& res,
                     const std::vector<TriangleKey>& keys, Point<double, 3> q);
    void SweepSlice(NearestTriangle* slice, const std::array<unsigned int, 3>& res, const std::vector<TriangleKey>& keys,
                    Point<double, 3> q);
    void SweepRow(NearestTriangle* row, const std::array<unsigned int, 3>& res, const std::vector<TriangleKey>& keys,
                  Point<double, 3> q);

    // Squared unit-cube distances of the 2^depth grid. `radius` is the search box's half side in
    // voxels (0: only a voxel's own list). With `verbose`, prints "Rasterized: ", "Set keys: ",
    // "Computed initial distances: " and "Propagated distances: ", each with its seconds and
    // "(s)". A grid that cannot be allocated is an error report.
    RegularGrid<double, 3> DanielssonDistances(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth,
                                               unsigned int radius, XForm<double, 4>& gridToModel, double scale,
                                               bool verbose);

    // The nearest triangle of every voxel, from which DanielssonDistances takes the distances;
    // callers that want them in another form (GetMeshEDT: roots in voxel units) convert from
    // here without a double grid. Timing lines and reports as DanielssonDistances.
    RegularGrid<NearestTriangle, 3> NearestTriangles(const SimplicialComplex<double, 3, 2>& mesh, int depth,
                                                     int lockDepth, unsigned int radius, XForm<double, 4>& gridToModel,
                                                     double scale, bool verbose);
} // namespace Quor
