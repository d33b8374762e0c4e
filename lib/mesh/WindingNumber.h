// The generalized winding number of a triangle mesh, and which voxel centres it puts inside.
//
// w(q) = (1 / 4 pi) * sum over the triangles of their signed solid angle seen from q. For a closed,
// consistently oriented mesh it is 1 inside (-1 when every triangle faces inward) and 0 outside; for
// open, self-intersecting or duplicated soups it varies smoothly off the surface and still tells
// inside from outside where that makes sense. "Inside" means |w(q)| >= 1/2.
//
// The exact value is the double-precision sum of every triangle's solid angle (the Van Oosterom and
// Strackee formula), O(triangles) per point. The tree evaluates it hierarchically: a bounding-volume
// tree over the triangles, each node with its area vector, the sum of its triangles' areas, a centre
// and the radius of a ball around its triangles. A node far from q stands for its triangles through
// its dipole term, with a rigorous bound on the error of doing so; near nodes are opened down to
// exact triangles. Decisions are exact: a point's interval [value - error, value + error] is
// narrowed, opening the nodes with the largest error first, until it lies on one side of the
// threshold, or until every triangle is summed exactly; the answer is then the one `Exact` gives.
// Points on a triangle (solid angle undefined) count as outside.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "lib/core/Matrix.h"
#include "lib/core/Point.h"
#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/SimplicialComplex.h"

namespace Quor
{
    class WindingNumberTree
    {
    public:
        // Builds the tree over the triangles of `mesh`, in the mesh's own frame (queries are in that
        // frame too). Deterministic: the same tree for any thread count.
        explicit WindingNumberTree(const SimplicialComplex<double, 3, 2>& mesh);

        // The exact winding number at q: every triangle's solid angle, summed in index order.
        double exact(const Point<double, 3>& q) const;

        // Whether |w(q)| >= 1/2, decided exactly (the answer exact(q) gives), hierarchically.
        bool inside(const Point<double, 3>& q) const;

        // The number of triangles the tree holds (degenerate ones, whose cross product is zero,
        // are dropped: their solid angle is 0).
        std::size_t size() const { return _triangles.size(); }

        // An interval sure to hold w(q) (up to rounding), from the tree cut after `openings` node
        // openings, the nodes with the largest error bounds first. Points on a triangle give the
        // interval [0, 0]. For checking the bounds.
        std::array<double, 2> bounds(const Point<double, 3>& q, std::size_t openings) const;

        // The far-field estimate of w at q of a set of triangles taken as one node, and the bound
        // on its error (infinite when q lies inside the node's ball). For checking the bound.
        static std::array<double, 2> FarField(const std::vector<Simplex<double, 3, 2>>& triangles,
                                              const Point<double, 3>& q);

        // A value within `tolerance` of w(q) (0 on a triangle), from the tree cut, or the exact
        // sum when no cut is that close.
        double estimate(const Point<double, 3>& q, double tolerance) const;

        // Where a line parallel to the x axis passes through a triangle's interior, and how w
        // changes there along +x: -1 through a triangle facing +x (from behind it to its front),
        // +1 through one facing -x.
        struct LineCrossing
        {
            double x; // within `error` of the true crossing
            double error;
            int step;
        };

        // The crossings of the segment {(x, y, z) : x0 <= x <= x1} with the triangles, appended to
        // `crossings` (in no particular order; a crossing just outside the segment may be listed).
        // Every side test is certified against its rounding error; false when a triangle near the
        // segment cannot be told to meet the line or to miss it (the line passes through or very
        // near one of its edges or corners): the caller must then decide some other way.
        bool crossingsAlongX(double y, double z, double x0, double x1, std::vector<LineCrossing>& crossings) const;

        // The classes of |w| that the voxel classification tells apart: 0 for |w| <= 0.4, 1 for
        // 0.4 < |w| < 0.5, 2 for 0.5 <= |w| < 0.6 and 3 for |w| >= 0.6 (1 and 2 are "uncertain",
        // 2 and 3 inside). Class of q, decided exactly.
        int classOf(const Point<double, 3>& q) const;

        // The class shared by every point of the ball of radius rho around c, or -1 when the
        // bounds cannot tell within `openings` node openings (or a triangle comes within rho).
        int blockClass(const Point<double, 3>& c, double rho, std::size_t openings) const;

        struct Node
        {
            double centre[3];     // area-weighted centroid of the triangles
            double radius;        // of a ball around `centre` holding every triangle
            double area;          // sum of the triangles' areas
            double areaVector[3]; // sum of the triangles' area vectors (half their cross products)
            double moment[9];     // sum of area vector (row) times (centroid - centre) (column)
            std::uint32_t first;  // first triangle (leaves) or right child (inner nodes)
            std::uint32_t count;  // triangles of a leaf; 0 for inner nodes (left child follows)
        };

        struct Triangle
        {
            double p[3][3];
        };

    private:
        struct Search;

        std::vector<Triangle> _triangles;    // in tree order
        std::vector<std::uint32_t> _byIndex; // tree positions of the mesh's triangles, in index order
        std::vector<Node> _nodes;            // root first; a left child follows its parent
    };

    // The exact winding number at q, straight from the mesh, with no tree: every triangle's solid
    // angle, summed in blocks of 4096 triangles in index order and the blocks' sums in order, so the
    // value is the same for any thread count (it may differ from WindingNumberTree::exact in the
    // last bits). 0 on a triangle. For a few points of a large mesh, where building a tree would
    // cost more than the sums; runs on the OpenMP workers.
    double ExactWindingNumber(const SimplicialComplex<double, 3, 2>& mesh, const Point<double, 3>& q);

    struct InsideVoxels
    {
        RegularGrid<unsigned char, 3> inside; // 1 where |w| >= 1/2 at the voxel centre, else 0
        std::uint64_t uncertain = 0;          // voxels whose |w| lies strictly within 0.1 of 1/2
        std::uint64_t decidedAlone = 0;       // surface voxels decided one by one (ClosedRegions.h)
    };

    // Classifies every voxel centre of a grid of resolution `res`: voxel (i, j, k) has its centre at
    // gridToMesh * (i, j, k, 1) in the mesh's frame. Voxels whose flag in `skip` is nonzero (a grid of
    // the same resolution, or an empty grid for none) are not classified and get 0; they are not
    // counted as uncertain. Uses the field's structure: blocks of voxels whose whole range of w is
    // bounded on one side of the thresholds are decided at once, others are split, down to single
    // voxels decided exactly. Deterministic for any thread count; runs on the OpenMP workers,
    // reporting progress "Classifying inside voxels".
    InsideVoxels ClassifyVoxels(const WindingNumberTree& tree, const std::array<unsigned int, 3>& res,
                                const XForm<double, 4>& gridToMesh, const RegularGrid<unsigned char, 3>& skip,
                                Report& report = Report::Silent());
} // namespace Quor
