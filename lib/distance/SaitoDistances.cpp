#include "SaitoDistances.h"

#include <cstdint>
#include <iostream>
#include <new>

#include "MeshGrid.h"
#include "SquaredEDT.h"
#include "lib/Messages.h"
#include "lib/Timer.h"

namespace Quor
{
    RegularGrid<unsigned int, 3> SaitoDistances(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth,
                                                XForm<double, 4>& gridToModel, double scale, bool verbose)
    {
        const char* function = "Quor::SaitoDistances";
        XForm<double, 4> unitCubeToModel;
        RegularGrid<unsigned char, 3> marks;
        {
            RasterGrid raster = RasterizeMeshGrid(mesh, depth, lockDepth, scale, gridToModel, unitCubeToModel, verbose);
            const double start = Time();
            try
            {
                marks.resize(raster.res);
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR(function, "Cannot allocate the marks of a grid of ", raster.res[0], "^3 voxels");
            }
            const std::int64_t count = static_cast<std::int64_t>(marks.sampleCount());
            unsigned char* flags = marks.samples();
            const std::vector<SimplexPiece>* lists = raster.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++) flags[i] = lists[i].empty() ? 0 : 1;
            if (verbose) std::cout << "Marked geometry voxels: " << Time() - start << "(s)" << std::endl;
        } // the piece lists are no longer needed
        try
        {
            return SquaredEDT(marks, verbose);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the distances of a grid of ", marks.res[0], "^3 voxels");
        }
    }
} // namespace Quor
