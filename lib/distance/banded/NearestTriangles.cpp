#include "lib/distance/banded/NearestTriangles.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/core/Timer.h"
#include "lib/distance/MeshGrid.h"
#include "lib/distance/banded/Band.h"
#include "lib/distance/banded/BandSearch.h"
#include "lib/distance/banded/NeighborTable.h"
#include "lib/distance/banded/Sweeps.h"
#include "lib/grid/LargeArray.h"

namespace Quor
{
    namespace
    {
        // The function that the banded path's error reports name.
        const char* const Function = "Quor::DanielssonDistances";

        // The records of the triangles moved into the unit cube, made on the worker threads.
        LargeArray<CompactTriangle> TriangleRecords(const SimplicialComplex<double, 3, 2>& mesh,
                                                    const XForm<double, 4>& unitCubeToModel)
        {
            LargeArray<CompactTriangle> records(mesh.size(), Function, "triangle records");
            bool inverted = false;
            const XForm<double, 4> modelToUnitCube = unitCubeToModel.Inverse(inverted);
            const TransformedSimplicialComplex<double, 3, 2> unitCube(mesh, modelToUnitCube);
            const std::int64_t count = static_cast<std::int64_t>(records.size());
            ParallelErrors errors;
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++)
            {
                if (errors.failed()) continue;
                errors.guard(
                    [&] {
                        new (records.data() + i)
                            CompactTriangle(CompactTriangle::Of(TriangleKey(unitCube[static_cast<std::size_t>(i)])));
                    });
            }
            errors.rethrow();
            return records;
        }
    } // namespace

    ModelGrid<NearestTriangle> NearestTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                const MeshGridOptions& options, Report& report)
    {
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        MeshRaster<VoxelTriangles> raster = RasterizeMeshTriangles(mesh, checked, report);
        VoxelTriangles& sparse = raster.grid;
        const std::array<unsigned int, 3> res = sparse.res;
        double start = Time();

        const LargeArray<CompactTriangle> records = TriangleRecords(mesh, raster.unitCubeToModel);
        const CompactTriangle* triangles = records.data();
        report.stage("Set keys: ", Time() - start, StageLevel::Detail);

        const unsigned int radius = static_cast<unsigned int>(std::max(checked.radius, 0));
        const std::vector<NeighborOffset> table = NeighborTable(radius, res[0], 1.0 / res[0]);

        // Initial distances: the nearest triangle filed within the search box.
        start = Time();
        ModelGrid<NearestTriangle> out{RegularGrid<NearestTriangle, 3>(), raster.gridToModel};
        RegularGrid<NearestTriangle, 3>& nearest = out.grid;
        std::vector<std::uint64_t> band;
        try
        {
            nearest.resize(res);
            nearest.adviseLargePages();
            const std::int64_t reach =
                table.empty() ? 0 : std::max({table.back().dx, table.back().dy, table.back().dz});
            band = Band(sparse, reach);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(Function, "Cannot allocate the nearest triangles of a grid of ", res[0], "^3 voxels");
        }
        SearchBand(nearest.samples(), sparse, band, table, triangles, records.size(), report);
        report.stage("Computed initial distances: ", Time() - start, StageLevel::Detail);
        sparse = VoxelTriangles(); // the sweeps need only the records
        std::vector<std::uint64_t>().swap(band);

        start = Time();
        SweepVolume(nearest.samples(), res, triangles, report);
        report.stage("Propagated distances: ", Time() - start, StageLevel::Detail);
        return out;
    }
} // namespace Quor
