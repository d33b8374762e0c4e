#include "lib/distance/SaitoDistances.h"

#include <cstdint>
#include <iostream>
#include <new>

#include "lib/distance/MeshGrid.h"
#include "lib/distance/SquaredEDT.h"
#include "lib/core/ConsoleReport.h"
#include "lib/core/Messages.h"
#include "lib/core/Timer.h"

namespace Quor
{
    RegularGrid<unsigned int, 3> SaitoDistances(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth,
                                                XForm<double, 4>& gridToModel, double scale, bool verbose)
    {
        const char* function = "Quor::SaitoDistances";
        XForm<double, 4> unitCubeToModel;
        // Only whether a voxel holds a piece matters here, so the rasterizer keeps just that.
        RegularGrid<unsigned char, 3> marks =
            RasterizeMeshMarks(mesh, depth, lockDepth, scale, gridToModel, unitCubeToModel, verbose);
        {
            // The marks come with the rasterization; the stage's line stays for the log's shape.
            const double start = Time();
            if (verbose) std::cout << "Marked geometry voxels: " << Time() - start << "(s)" << std::endl;
        }
        try
        {
            ConsoleReport report(verbose);
            return SquaredEDT(marks, report);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the distances of a grid of ", marks.res[0], "^3 voxels");
        }
    }
} // namespace Quor
