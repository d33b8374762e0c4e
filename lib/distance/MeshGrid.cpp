#include "lib/distance/MeshGrid.h"

#include <cmath>
#include <iostream>

#include "lib/core/Timer.h"

namespace Quor
{
    XForm<double, 4> UnitCubeToGrid(int depth)
    {
        const double side = std::ldexp(1.0, depth);
        SquareMatrix<double, 3> linear;
        for (unsigned int d = 0; d < 3; d++) linear(d, d) = side;
        return MakeXForm(linear, Point<double, 3>{{-0.5, -0.5, -0.5}});
    }

    namespace
    {
        template <typename Run>
        auto Timed(int depth, XForm<double, 4>& gridToModel, XForm<double, 4>& unitCubeToModel, bool verbose, Run&& run)
        {
            const XForm<double, 4> unitCubeToGrid = UnitCubeToGrid(depth);
            const double start = Time();
            auto raster = run();
            bool inverted = false;
            const XForm<double, 4> gridToUnitCube = unitCubeToGrid.Inverse(inverted);
            gridToModel = unitCubeToModel * gridToUnitCube;
            if (verbose) std::cout << "Rasterized: " << Time() - start << "(s)" << std::endl;
            return raster;
        }
    } // namespace

    RasterGrid RasterizeMeshGrid(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth, double scale,
                                 XForm<double, 4>& gridToModel, XForm<double, 4>& unitCubeToModel, bool verbose)
    {
        return Timed(depth, gridToModel, unitCubeToModel, verbose,
                     [&] { return Rasterizer<double, 3>::Rasterize(mesh, depth, lockDepth, unitCubeToModel, scale); });
    }

    RegularGrid<unsigned char, 3> RasterizeMeshMarks(const SimplicialComplex<double, 3, 2>& mesh, int depth,
                                                     int lockDepth, double scale, XForm<double, 4>& gridToModel,
                                                     XForm<double, 4>& unitCubeToModel, bool verbose)
    {
        return Timed(depth, gridToModel, unitCubeToModel, verbose,
                     [&]
                     { return Rasterizer<double, 3>::RasterizeMarks(mesh, depth, lockDepth, unitCubeToModel, scale); });
    }

    VoxelTriangles RasterizeMeshTriangles(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth,
                                          double scale, XForm<double, 4>& gridToModel,
                                          XForm<double, 4>& unitCubeToModel, bool verbose)
    {
        return Timed(depth, gridToModel, unitCubeToModel, verbose,
                     [&] {
                         return Rasterizer<double, 3>::RasterizeTriangles(mesh, depth, lockDepth, unitCubeToModel,
                                                                          scale);
                     });
    }
} // namespace Quor
