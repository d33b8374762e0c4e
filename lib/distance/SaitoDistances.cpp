#include "lib/distance/SaitoDistances.h"

#include <cstring>
#include <new>

#include "lib/core/Messages.h"
#include "lib/core/Timer.h"
#include "lib/distance/MeshGrid.h"
#include "lib/distance/SpacedEDT.h"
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
                                               const MeshGridOptions& options, Report& report)
    {
        const char* function = "Quor::AnisotropicExactDistances";
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        if (!checked.voxelGrid) QUOR_ERROR(function, "Only a grid of chosen voxel sizes has unequal sides");
        MeshRaster<RegularGrid<unsigned char, 3>> marks = RasterizeMeshMarks(mesh, checked, report);
        {
            const double start = Time();
            report.stage("Marked geometry voxels: ", Time() - start, StageLevel::Detail);
        }
        try
        {
            // The engine measures between voxel centres with the voxel's sides as weights, in the
            // sides' (model) units, and hands back the bits of the float distances.
            const RegularGrid<unsigned int, 3> bits = SpacedEDT(marks.grid, checked.voxelSize, report);
            marks.grid = RegularGrid<unsigned char, 3>();
            ModelGrid<float> out{RegularGrid<float, 3>(), marks.gridToModel, marks.frame};
            out.grid.resize(bits.res);
            std::memcpy(out.grid.samples(), bits.samples(), bits.sampleCount() * sizeof(float));
            return out;
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the distances of a grid of ", marks.grid.res[0], " x ",
                       marks.grid.res[1], " x ", marks.grid.res[2], " voxels");
        }
    }
} // namespace Quor
