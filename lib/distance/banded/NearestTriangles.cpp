#include "lib/distance/banded/NearestTriangles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <new>
#include <utility>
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

        // What the band search works from: the sparse triangle lists, the triangles' records and
        // the table of the search box.
        struct BandInputs
        {
            MeshRaster<VoxelTriangles> raster;
            LargeArray<CompactTriangle> records;
            std::vector<NeighborOffset> table;
            unsigned int radius = 0;
        };

        // Rasterizes and makes the records (the stages "Rasterized: " and "Set keys: ") and the
        // table.
        BandInputs PrepareBand(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& checked,
                               Report& report)
        {
            MeshRaster<VoxelTriangles> raster = RasterizeMeshTriangles(mesh, checked, report);
            const double start = Time();
            LargeArray<CompactTriangle> records = TriangleRecords(mesh, raster.frame.modelToFrame);
            report.stage("Set keys: ", Time() - start, StageLevel::Detail);
            const unsigned int radius = static_cast<unsigned int>(std::max(checked.radius, 0));
            std::vector<NeighborOffset> table = NeighborTable(radius, raster.grid.res, raster.frame.spacing);
            return BandInputs{std::move(raster), std::move(records), std::move(table), radius};
        }

        // The voxels the search visits (Band.h) for the table's reach.
        std::vector<std::uint64_t> SearchedBand(const BandInputs& inputs)
        {
            std::int64_t reach = 0;
            for (const NeighborOffset& offset : inputs.table)
                reach = std::max({reach, std::int64_t(offset.dx), std::int64_t(offset.dy), std::int64_t(offset.dz)});
            return Band(inputs.raster.grid, reach);
        }

        [[noreturn]] void CannotAllocate(const char* what, const std::array<unsigned int, 3>& res)
        {
            QUOR_ERROR(Function, "Cannot allocate the ", what, " of a grid of ", res[0], " x ", res[1], " x ", res[2],
                       " voxels");
        }

        // Sizes `grid` to `res` on large pages; `what` names its samples if that fails.
        template <typename T>
        void AllocateGrid(RegularGrid<T, 3>& grid, const std::array<unsigned int, 3>& res, const char* what)
        {
            try
            {
                grid.resize(res);
                grid.adviseLargePages();
            }
            catch (const std::bad_alloc&)
            {
                CannotAllocate(what, res);
            }
        }
    } // namespace

    ModelGrid<NearestTriangle> NearestTriangles(const SimplicialComplex<double, 3, 2>& mesh,
                                                const MeshGridOptions& options, Report& report)
    {
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        BandInputs inputs = PrepareBand(mesh, checked, report);
        MeshRaster<VoxelTriangles>& raster = inputs.raster;
        VoxelTriangles& sparse = raster.grid;
        const std::array<unsigned int, 3> res = sparse.res;
        const CompactTriangle* triangles = inputs.records.data();
        const unsigned int radius = inputs.radius;

        // Initial distances: the nearest triangle filed within the search box.
        double start = Time();
        ModelGrid<NearestTriangle> out{RegularGrid<NearestTriangle, 3>(), raster.gridToModel, raster.frame};
        RegularGrid<NearestTriangle, 3>& nearest = out.grid;
        std::vector<std::uint64_t> band;
        try
        {
            nearest.resize(res);
            nearest.adviseLargePages();
            band = SearchedBand(inputs);
        }
        catch (const std::bad_alloc&)
        {
            CannotAllocate("nearest triangles", res);
        }
        SearchBand(nearest.samples(), sparse, raster.frame.spacing, band, inputs.table, triangles,
                   inputs.records.size(), report);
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
            const MeshAdjacency adjacency = MeshAdjacency::Of(mesh);
            FillFromNearestBandVoxels(nearest.samples(), res, h, triangles, adjacency, reach * reach, report);
        }
        else
            SweepVolume(nearest.samples(), res, raster.frame.spacing, triangles, report);
        report.stage("Propagated distances: ", Time() - start, StageLevel::Detail);
        return out;
    }

    BandDistances NearestBandDistances(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options,
                                       bool withTriangles, Report& report)
    {
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        BandInputs inputs = PrepareBand(mesh, checked, report);
        const MeshRaster<VoxelTriangles>& raster = inputs.raster;
        const std::array<unsigned int, 3> res = raster.grid.res;

        const double start = Time();
        BandDistances out{{RegularGrid<float, 3>(), raster.gridToModel, raster.frame}, RegularGrid<int, 3>()};
        AllocateGrid(out.distances.grid, res, "distances");
        if (withTriangles) AllocateGrid(out.triangles, res, "triangles");
        std::vector<std::uint64_t> band;
        try
        {
            band = SearchedBand(inputs);
        }
        catch (const std::bad_alloc&)
        {
            CannotAllocate("band", res);
        }
        // Unit-cube distances to voxel units, the product taken in single precision; the box
        // frame's distances are model lengths already (a product by 1 changes no float).
        const float scale = checked.voxelGrid ? 1.0f : static_cast<float>(std::ldexp(1.0, checked.depth));
        SearchBandRoots(out.distances.grid.samples(), withTriangles ? out.triangles.samples() : nullptr, scale,
                        raster.grid, raster.frame.spacing, band, inputs.table, inputs.records.data(),
                        inputs.records.size(), report);
        report.stage("Computed initial distances: ", Time() - start, StageLevel::Detail);
        return out;
    }
} // namespace Quor
