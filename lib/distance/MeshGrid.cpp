#include "lib/distance/MeshGrid.h"

#include <utility>

#include "lib/core/Timer.h"
#include "lib/mesh/GridFrames.h"

namespace Quor
{
    namespace
    {
        template <typename Grid>
        MeshRaster<Grid> Placed(Rasterized<Grid>&& raster, int depth, double start, Report& report)
        {
            MeshRaster<Grid> out{std::move(raster.grid), GridToModel(depth, raster.unitCubeToModel),
                                 raster.unitCubeToModel};
            report.stage("Rasterized: ", Time() - start, StageLevel::Detail);
            return out;
        }
    } // namespace

    MeshRaster<RegularGrid<unsigned char, 3>> RasterizeMeshMarks(const SimplicialComplex<double, 3, 2>& mesh,
                                                                 const MeshGridOptions& options, Report& report)
    {
        const double start = Time();
        return Placed(Rasterizer<double, 3>::RasterizeMarks(mesh, options.depth, options.scale, report), options.depth,
                      start, report);
    }

    MeshRaster<VoxelTriangles> RasterizeMeshTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                      const MeshGridOptions& options, Report& report)
    {
        const double start = Time();
        return Placed(Rasterizer<double, 3>::RasterizeTriangles(mesh, options.depth, options.scale, report),
                      options.depth, start, report);
    }
} // namespace Quor
