// Rasterizer: files the triangles of a mesh, fitted into the unit cube, into the voxel lists of
// a grid of 2^depth voxels per side.
//
// Voxel (x, y, z) is the box [x/R, (x+1)/R] x [y/R, (y+1)/R] x [z/R, (z+1)/R] of the unit cube,
// R = 2^depth; its list holds the pieces of the triangles that lie in it, in unit-cube
// coordinates, each with the index of its triangle. Pieces keep their triangle's orientation.
// Parts of triangles outside the closed unit cube are dropped, and so are pieces of zero area.
// A piece on the upper face of the cube (coordinate exactly 1) belongs to the last cell along
// that axis. Triangles are shared among the worker threads; the full lists are guarded by a
// coarse lock grid, and the order of the pieces in one list depends on thread timing, except that
// the pieces of one triangle keep their order. The voxel frames are those of GridFrames.h. Errors
// met by the workers are thrown once, on the calling thread, after they have all stopped.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <omp.h>

#include "lib/core/Matrix.h"
#include "lib/core/Report.h"
#include "lib/grid/RegularGrid.h"
#include "lib/mesh/SimplicialComplex.h"
#include "lib/mesh/VoxelTriangles.h"

namespace Quor
{
    struct SimplexPiece
    {
        int index = -1;                  // position of the piece's triangle in the complex
        Simplex<double, 3, 2> simplex{}; // the piece, in unit-cube coordinates
    };

    using RasterGrid = RegularGrid<std::vector<SimplexPiece>, 3>;

    // What a rasterization gives: its grid and the inverse of the fit into the unit cube.
    template <typename Grid>
    struct Rasterized
    {
        Grid grid;
        XForm<double, 4> unitCubeToModel;
    };

    template <typename Real, unsigned int Dim>
    struct Rasterizer;

    template <>
    struct Rasterizer<double, 3>
    {
        // The deepest grid accepted: 2^depth fits the 32-bit cell coordinates and the R^3 voxel
        // lists fit a 64-bit byte count.
        static constexpr int MaxDepth()
        {
            int depth = 0;
            while (depth < 31 && 3 * (depth + 1) < 64 &&
                   (std::uint64_t(1) << (3 * (depth + 1))) <= UINT64_MAX / sizeof(std::vector<SimplexPiece>))
                depth++;
            return depth;
        }

        // Maps a model point p to s (p - c) + (0.5, 0.5, 0.5): the bounding box's centre c goes to
        // the cube's centre and its longest side gets length 1 / scale. An empty complex, a
        // non-finite corner, a zero extent and a scale that is not a positive finite number are
        // error reports.
        static XForm<double, 4> _ModelToUnitCube(const SimplicialComplex<double, 3, 2>& complex, double scale);

        // The checks of the settings of a rasterization, in the order in which they are reported:
        // depth in [0, MaxDepth()], lockDepth not negative, a complex that is not empty, a scale
        // that is a positive finite number (error reports otherwise). Returns the lock depth to
        // use: lockDepth, or depth with a warning when lockDepth is larger. Callers that check
        // once and then rasterize with the variants below need not check again.
        static int CheckSettings(const SimplicialComplex<double, 3, 2>& complex, int depth, int lockDepth,
                                 double scale);

        // The grid of piece lists, with the inverse of _ModelToUnitCube. depth must lie in
        // [0, MaxDepth()] and lockDepth must not be negative (error reports otherwise); a
        // lockDepth above depth is lowered to depth with a warning. Depth 0 is an error report as
        // soon as a piece is met, since no piece fits below the whole cube. The report gets a
        // progress meter "Rasterizing" counting triangles.
        static Rasterized<RasterGrid> Rasterize(const SimplicialComplex<double, 3, 2>& complex, int depth,
                                                int lockDepth, double scale, Report& report = Report::Silent());

        // The same filing with only a byte per voxel kept: 1 where a piece of non-zero area lies,
        // 0 elsewhere; the voxels marked are those whose lists Rasterize leaves non-empty. No
        // locks are taken, so there is no lock depth. Same checks of depth and scale, same
        // reports as Rasterize.
        static Rasterized<RegularGrid<unsigned char, 3>> RasterizeMarks(const SimplicialComplex<double, 3, 2>& complex,
                                                                        int depth, double scale,
                                                                        Report& report = Report::Silent());

        // The same filing with only the triangle indices of the occupied voxels kept, sparsely
        // (VoxelTriangles.h): the distinct triangles of the pieces that Rasterize would list, in
        // increasing order, whatever the thread count. No locks either; checks and reports as
        // RasterizeMarks.
        static Rasterized<VoxelTriangles> RasterizeTriangles(const SimplicialComplex<double, 3, 2>& complex, int depth,
                                                             double scale, Report& report = Report::Silent());

        // RasterizeMarks and RasterizeTriangles with the caller's transform into the unit cube in
        // place of the fit, keeping only the voxels [0, res[0]) x [0, res[1]) x [0, res[2]) of the
        // 2^depth cube: pieces beyond that box are dropped, and the output has resolution `res`
        // (each side in [1, 2^depth], error reports otherwise). The returned unitCubeToModel is the
        // transform's inverse (an error report when it has none). The transform may scale the axes
        // differently: it maps boxes to boxes, so the voxels a piece overlaps are the voxels of
        // model space that the triangle overlaps.
        static Rasterized<RegularGrid<unsigned char, 3>> RasterizeMarks(const SimplicialComplex<double, 3, 2>& complex,
                                                                        int depth,
                                                                        const XForm<double, 4>& modelToUnitCube,
                                                                        const std::array<unsigned int, 3>& res,
                                                                        Report& report = Report::Silent());
        static Rasterized<VoxelTriangles> RasterizeTriangles(const SimplicialComplex<double, 3, 2>& complex, int depth,
                                                             const XForm<double, 4>& modelToUnitCube,
                                                             const std::array<unsigned int, 3>& res,
                                                             Report& report = Report::Silent());

        // The same filing with only the lowest-numbered triangle of each voxel kept: an int per
        // voxel, the least index among the triangles that RasterizeTriangles lists there, -1 where
        // it lists none. A voxel takes the minimum with an atomic update, so the grid does not
        // depend on the thread count. Checks and reports as RasterizeMarks; the cube's variant
        // and the variant with the caller's transform and kept box.
        static Rasterized<RegularGrid<int, 3>> RasterizeLowestTriangles(const SimplicialComplex<double, 3, 2>& complex,
                                                                        int depth, double scale,
                                                                        Report& report = Report::Silent());
        static Rasterized<RegularGrid<int, 3>> RasterizeLowestTriangles(const SimplicialComplex<double, 3, 2>& complex,
                                                                        int depth,
                                                                        const XForm<double, 4>& modelToUnitCube,
                                                                        const std::array<unsigned int, 3>& res,
                                                                        Report& report = Report::Silent());

        // Cuts a K-simplex (K = 0, 1, 2) by the zero level of the linear function with the given
        // corner values: parts where it is not positive are appended to `back`, the others to
        // `front`. Every part keeps the simplex's orientation. A value that is not a number counts
        // as neither positive nor negative.
        template <unsigned int K>
        static void Split(const Simplex<double, 3, K>& simplex, const double values[K + 1],
                          std::vector<Simplex<double, 3, K>>& back, std::vector<Simplex<double, 3, K>>& front);

        // A cell of the implicit octree: level `depth` (0 is the whole cube) and its coordinates
        // at that level; cell (d; x, y, z) is the box [x/2^d, (x+1)/2^d] x ... .
        struct _RegularGridIndex
        {
            unsigned int depth = 0;
            unsigned int x = 0, y = 0, z = 0;

            _RegularGridIndex() = default;
            _RegularGridIndex(unsigned int depth_, unsigned int x_, unsigned int y_, unsigned int z_)
                : depth(depth_), x(x_), y(y_), z(z_)
            {
            }

            // The deepest cell above voxel level `maxDepth` that holds the whole piece. Cell
            // coordinates are clamped to the last cell, so a corner on the face plane 1 counts
            // as inside. An error report when that cell would be the whole cube (maxDepth 0).
            _RegularGridIndex(unsigned int maxDepth, const Simplex<double, 3, 2>& piece);

            // Child g = 4 bz + 2 by + bx, a bit being 1 for the upper half along its axis.
            _RegularGridIndex child(unsigned int g) const
            {
                return _RegularGridIndex(depth + 1, 2 * x + (g & 1), 2 * y + ((g >> 1) & 1), 2 * z + ((g >> 2) & 1));
            }
        };

        // One OpenMP simple lock per block of 2^(maxDepth - lockDepth) voxels along each axis;
        // made and initialised by the constructor, destroyed with the object.
        class _RegularGridLocks
        {
        public:
            // A lockDepth above maxDepth draws a warning and is lowered to maxDepth. A lock array
            // that cannot be allocated is an error report.
            _RegularGridLocks(int lockDepth, int maxDepth);
            ~_RegularGridLocks();
            _RegularGridLocks(const _RegularGridLocks&) = delete;
            _RegularGridLocks& operator=(const _RegularGridLocks&) = delete;

            unsigned int res[3] = {0, 0, 0};
            std::uint64_t shift = 0;

            std::size_t lockIndex(unsigned int x, unsigned int y, unsigned int z) const
            {
                return (static_cast<std::size_t>(z >> shift) * res[1] + (y >> shift)) * res[0] + (x >> shift);
            }
            omp_lock_t& lock(unsigned int x, unsigned int y, unsigned int z) { return _locks[lockIndex(x, y, z)]; }
            std::size_t lockCount() const { return _count; }

        private:
            std::unique_ptr<omp_lock_t[]> _locks;
            std::size_t _count = 0;
        };

        // Pushes `piece` of triangle `index` from `cell` down to voxel level `maxDepth`, cutting
        // it by the mid-planes of every cell on the way, and appends its voxel-size parts of
        // non-zero area to their voxels' lists under the voxels' locks.
        static void _Rasterize(_RegularGridLocks& locks, RasterGrid& grid, int index,
                               const Simplex<double, 3, 2>& piece, unsigned int maxDepth, _RegularGridIndex cell);
    };
} // namespace Quor
