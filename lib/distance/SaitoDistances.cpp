#include "lib/distance/SaitoDistances.h"

#include <new>

#include "lib/core/Messages.h"
#include "lib/core/Timer.h"
#include "lib/distance/MeshGrid.h"
#include "lib/distance/SquaredEDT.h"

namespace Quor
{
    ModelGrid<unsigned int> SaitoDistances(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options,
                                           Report& report)
    {
        const char* function = "Quor::SaitoDistances";
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        // Only whether a voxel holds a piece matters here, so the rasterizer keeps just that.
        MeshRaster<RegularGrid<unsigned char, 3>> marks = RasterizeMeshMarks(mesh, checked, report);
        {
            // The marks come with the rasterization; the stage's line stays for the log's shape.
            const double start = Time();
            report.stage("Marked geometry voxels: ", Time() - start, StageLevel::Detail);
        }
        try
        {
            return {SquaredEDT(marks.grid, report), marks.gridToModel, marks.frame};
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the distances of a grid of ", marks.grid.res[0], " x ",
                       marks.grid.res[1], " x ", marks.grid.res[2], " voxels");
        }
    }

    ModelGrid<float> AnisotropicExactDistances(const SimplicialComplex<double, 3, 2>& mesh,
                                               const MeshGridOptions& options, Report&)
    {
        ValidatedOptions(mesh, options);
        // Integer squares in voxel units cannot weigh the axes differently: this needs an EDT with
        // a spacing per axis, which this path does not have yet.
        QUOR_ERROR("Quor::AnisotropicExactDistances", "Anisotropic voxels (", options.voxelSize[0], " x ",
                   options.voxelSize[1], " x ", options.voxelSize[2],
                   ") need the banded path (a radius of 0 or more) for now");
    }
} // namespace Quor
