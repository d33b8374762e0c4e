// Rasterizer: files the triangles of a mesh, fitted into the unit cube, into the voxel lists of
// a grid of 2^depth voxels per side.
//
// Voxel (x, y, z) is the box [x/R, (x+1)/R] x [y/R, (y+1)/R] x [z/R, (z+1)/R] of the unit cube,
// R = 2^depth; its list holds the pieces of the triangles that lie in it, in unit-cube
// coordinates, each with the index of its triangle. Pieces keep their triangle's orientation.
// Triangles are shared among the worker threads; lists are guarded by a coarse lock grid.
#pragma once

#include <vector>

#include "SimplicialComplex.h"
#include "lib/Matrix.h"
#include "lib/RegularGrid.h"

namespace Quor
{
    struct SimplexPiece
    {
        int index = -1;                   // position of the piece's triangle in the complex
        Simplex<double, 3, 2> simplex{};  // the piece, in unit-cube coordinates
    };

    using RasterGrid = RegularGrid<std::vector<SimplexPiece>, 3>;

    template <typename Real, unsigned int Dim>
    struct Rasterizer;

    template <>
    struct Rasterizer<double, 3>
    {
        // Maps a model point p to s (p - c) + (0.5, 0.5, 0.5): the bounding box's centre c goes to
        // the cube's centre and its longest side gets length 1 / scale.
        static XForm<double, 4> _ModelToUnitCube(const SimplicialComplex<double, 3, 2>& complex, double scale);

        // The grid of piece lists; `unitCubeToModel` receives the inverse of _ModelToUnitCube.
        static RasterGrid Rasterize(const SimplicialComplex<double, 3, 2>& complex, int depth, int lockDepth,
                                    XForm<double, 4>& unitCubeToModel, double scale);

        // Cuts a K-simplex by the zero level of the linear function with the given corner values:
        // parts where it is not positive go to `back`, the others to `front`.
        template <unsigned int K>
        static void Split(const Simplex<double, 3, K>& simplex, const double values[K + 1],
                          std::vector<Simplex<double, 3, K>>& back, std::vector<Simplex<double, 3, K>>& front);
    };
} // namespace Quor
