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
            return {SquaredEDT(marks.grid, report), marks.gridToModel};
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the distances of a grid of ", marks.grid.res[0], "^3 voxels");
        }
    }
} // namespace Quor
