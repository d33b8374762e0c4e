/*
 * Rasterizes a mesh into a voxel grid and attaches the transforms that later distance code needs
 * to place it. Each entry point starts a clock, lets options.voxelGrid choose between the box grid
 * and the unit cube, and runs its own rasterizer variant. A shared helper for the chosen case then
 * moves the grid into the result, fills in the frames and reports the elapsed time.
 */
#include "lib/distance/MeshGrid.h"

#include <cmath>
#include <utility>

#include "lib/core/Timer.h"
#include "lib/mesh/BoxGrid.h"
#include "lib/mesh/GridFrames.h"

namespace Quor
{
    namespace
    {
        template <typename Grid>
        MeshRaster<Grid> Placed(Rasterized<Grid>&& raster, int depth, double start, Report& report)
        {
            // Only the grid is moved out, so raster.unitCubeToModel can still be read for the
            // inverse below.
            MeshRaster<Grid> out{std::move(raster.grid), GridToModel(depth, raster.unitCubeToModel), PathFrame()};
            bool inverted = false;
            out.frame.modelToFrame = raster.unitCubeToModel.Inverse(inverted);
            // The unit cube has 2^depth voxels per side, so depth 8 gives 1/256 = 0.00390625, a
            // power of two that double holds exactly.
            const double spacing = std::ldexp(1.0, -depth);
            out.frame.spacing = {spacing, spacing, spacing};
            report.stage("Rasterized: ", Time() - start, StageLevel::Detail);
            return out;
        }

        // Takes both transforms from the box, not from the raster, so box must be the one whose
        // depth, transform and res the rasterizer was given.
        template <typename Grid>
        MeshRaster<Grid> PlacedInBox(Rasterized<Grid>&& raster, const BoxGrid& box, double start, Report& report)
        {
            MeshRaster<Grid> out{std::move(raster.grid), box.gridToModel(), box.boxFrame()};
            report.stage("Rasterized: ", Time() - start, StageLevel::Detail);
            return out;
        }
    } // namespace

    MeshRaster<RegularGrid<unsigned char, 3>> RasterizeMeshMarks(const SimplicialComplex<double, 3, 2>& mesh,
                                                                 const MeshGridOptions& options, Report& report)
    {
        // Taken before MakeBoxGrid, so the reported stage includes laying out the box.
        const double start = Time();
        using R = Rasterizer<double, 3>;
        if (options.voxelGrid)
        {
            const BoxGrid box = MakeBoxGrid(mesh, options.voxelSize, options.pad);
            return PlacedInBox(R::RasterizeMarks(mesh, box.depth, box.modelToUnitCube(), box.res, report), box, start,
                               report);
        }
        return Placed(R::RasterizeMarks(mesh, options.depth, options.scale, report), options.depth, start, report);
    }

    MeshRaster<VoxelTriangles> RasterizeMeshTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                      const MeshGridOptions& options, Report& report)
    {
        const double start = Time();
        using R = Rasterizer<double, 3>;
        if (options.voxelGrid)
        {
            const BoxGrid box = MakeBoxGrid(mesh, options.voxelSize, options.pad);
            return PlacedInBox(R::RasterizeTriangles(mesh, box.depth, box.modelToUnitCube(), box.res, report), box,
                               start, report);
        }
        // The cube case passes on depth and scale alone; lockDepth plays no part here.
        return Placed(R::RasterizeTriangles(mesh, options.depth, options.scale, report), options.depth, start, report);
    }

    MeshRaster<RegularGrid<int, 3>> RasterizeMeshLowestTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                                 const MeshGridOptions& options, Report& report)
    {
        const double start = Time();
        using R = Rasterizer<double, 3>;
        if (options.voxelGrid)
        {
            const BoxGrid box = MakeBoxGrid(mesh, options.voxelSize, options.pad);
            return PlacedInBox(R::RasterizeLowestTriangles(mesh, box.depth, box.modelToUnitCube(), box.res, report),
                               box, start, report);
        }
        return Placed(R::RasterizeLowestTriangles(mesh, options.depth, options.scale, report), options.depth, start,
                      report);
    }
} // namespace Quor
