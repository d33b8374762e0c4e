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
#include "lib/distance/banded/NearestFill.h"
#include "lib/distance/banded/NeighborTable.h"
#include "lib/distance/banded/Sweeps.h"
#include "lib/grid/LargeArray.h"

namespace Quor
{
    namespace
    {
        // The function that the banded path's error reports name.
        const char* const Function = "Quor::DanielssonDistances";

        // The records of the triangles moved into the path's frame, made on the worker threads.
        LargeArray<CompactTriangle> TriangleRecords(const SimplicialComplex<double, 3, 2>& mesh,
                                                    const XForm<double, 4>& modelToFrame)
        {
            LargeArray<CompactTriangle> records(mesh.size(), Function, "triangle records");
            const TransformedSimplicialComplex<double, 3, 2> unitCube(mesh, modelToFrame);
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

        const LargeArray<CompactTriangle> records = TriangleRecords(mesh, raster.frame.modelToFrame);
        const CompactTriangle* triangles = records.data();
        report.stage("Set keys: ", Time() - start, StageLevel::Detail);

        const unsigned int radius = static_cast<unsigned int>(std::max(checked.radius, 0));
        const std::vector<NeighborOffset> table = NeighborTable(radius, res, raster.frame.spacing);

        // Initial distances: the nearest triangle filed within the search box.
        start = Time();
        ModelGrid<NearestTriangle> out{RegularGrid<NearestTriangle, 3>(), raster.gridToModel, raster.frame};
        RegularGrid<NearestTriangle, 3>& nearest = out.grid;
        std::vector<std::uint64_t> band;
        try
        {
            nearest.resize(res);
            nearest.adviseLargePages();
            std::int64_t reach = 0;
            for (const NeighborOffset& offset : table)
                reach = std::max({reach, std::int64_t(offset.dx), std::int64_t(offset.dy), std::int64_t(offset.dz)});
            band = Band(sparse, reach);
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(Function, "Cannot allocate the nearest triangles of a grid of ", res[0], " x ", res[1], " x ",
                       res[2], " voxels");
        }
        SearchBand(nearest.samples(), sparse, raster.frame.spacing, band, table, triangles, records.size(), report);
        report.stage("Computed initial distances: ", Time() - start, StageLevel::Detail);
        sparse = VoxelTriangles(); // the sweeps need only the records
        std::vector<std::uint64_t>().swap(band);

        if (checked.fill == BandFill::None) return out;
        start = Time();
        if (checked.fill == BandFill::Nearest)
        {
            // The band voxels whose triangle is surely their nearest: those nearer to it than the
            // search box reaches along any axis.
            const std::array<double, 3>& h = raster.frame.spacing;
            const double reach = (radius + 0.5) * std::min({h[0], h[1], h[2]});
            FillFromNearestBandVoxels(nearest.samples(), res, h, triangles, reach * reach, report);
        }
        else
            SweepVolume(nearest.samples(), res, raster.frame.spacing, triangles, report);
        report.stage("Propagated distances: ", Time() - start, StageLevel::Detail);
        return out;
    }
} // namespace Quor
