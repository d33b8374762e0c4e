#include "lib/distance/MeshEDT.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "lib/core/Messages.h"
#include "lib/core/PhysicalMemory.h"
#include "lib/core/WorkerThreads.h"
#include "lib/distance/InsideSign.h"
#include "lib/distance/SaitoDistances.h"
#include "lib/distance/banded/NearestTriangles.h"
#include "lib/mesh/BoxGrid.h"

namespace Quor
{
    namespace
    {
        template <typename T>
        RegularGrid<float, 3> AllocateLike(const RegularGrid<T, 3>& grid)
        {
            RegularGrid<float, 3> out;
            try
            {
                out.resize(grid.res);
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR("Quor::GetMeshEDT", "Cannot allocate the output of a grid of ", grid.res[0], " x ",
                           grid.res[1], " x ", grid.res[2], " voxels");
            }
            return out;
        }

        // Refuses, before any allocation, a grid whose peak cannot fit in the machine's memory.
        // Bytes a voxel at the peak, as measured on large grids: the exact path's marks, squares
        // and floats (8.2 measured); the banded path's nearest-triangle grid and floats (17.6 to
        // 19); the sign's flags on top. The mesh and its rasterization come on top of these.
        void RequireGridFitsInMemory(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& checked,
                                     const MeshOutputs& outputs)
        {
            std::array<std::uint64_t, 3> res;
            bool spaced = false;
            if (checked.voxelGrid)
            {
                const BoxGrid box = MakeBoxGrid(mesh, checked.voxelSize, checked.pad);
                for (int a = 0; a < 3; a++) res[a] = box.res[a];
                spaced = !box.isotropic();
            }
            else
                res.fill(std::uint64_t(1) << checked.depth);
            // The nearest fill holds the feature transform's seed mask, indices and squares beside
            // the nearest-triangle grid (9 bytes a voxel more, while the sweeps' memo is gone).
            // Without a fill the band's floats are written straight from the search, with no
            // grid of records (4.6 bytes a voxel measured at 512^3).
            const std::uint64_t banded = checked.fill == BandFill::Nearest ? 23
                                         : checked.fill == BandFill::None  ? 5
                                                                           : 19;
            // The triangles' grid: 4 bytes a voxel (on the exact path of cubic voxels the
            // rasterization itself, in place of the marks); with unequal sides the rasterization
            // stays beside it until the seeds are named (4 more).
            const std::uint64_t named = outputs.triangles ? (checked.radius < 0 && spaced ? 8 : 4) : 0;
            const std::uint64_t perVoxel =
                (checked.radius < 0 ? 9 : banded) + (checked.signedDistances ? 3 : 0) + named;
            RequireFitsInMemory(GridBytes(res[0], res[1], res[2], perVoxel),
                                "A grid of " + std::to_string(res[0]) + " x " + std::to_string(res[1]) + " x " +
                                    std::to_string(res[2]) + " voxels");
        }
    } // namespace

    MeshDistances GetMeshEDT(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& requested,
                             Report& report, const MeshOutputs& outputs)
    {
        const ScopedWorkerThreads threads(requested.threads);
        // Checked once here (with its warnings); the paths' own checks of the result say nothing.
        const MeshGridOptions options = ValidatedOptions(mesh, requested);
        RequireGridFitsInMemory(mesh, options, outputs);
        MeshDistances out;
        // The caller's reading of the final triangles (MeshOutputs::trianglesReady) ends before
        // this call does, however it ends.
        struct TrianglesReading
        {
            const MeshOutputs& outputs;
            bool started = false;
            ~TrianglesReading()
            {
                if (started && outputs.trianglesDone) outputs.trianglesDone();
            }
        } reading{outputs};
        const auto trianglesReady = [&]
        {
            if (!outputs.triangles || !outputs.trianglesReady) return;
            reading.started = true;
            outputs.trianglesReady(out.triangles);
        };
        XForm<double, 4> gridToModel;
        if (options.radius < 0)
        {
            if (options.voxelGrid && !MakeBoxGrid(mesh, options.voxelSize, options.pad).isotropic())
            {
                ModelGrid<float> spaced = outputs.triangles
                                              ? AnisotropicExactDistances(mesh, options, out.triangles, report)
                                              : AnisotropicExactDistances(mesh, options, report);
                trianglesReady();
                gridToModel = spaced.gridToModel;
                out.distances = std::move(spaced.grid);
            }
            else
            {
                // The squares of a box grid are in voxel units too, its voxels being cubes of side h.
                const ModelGrid<unsigned int> squares = outputs.triangles
                                                            ? SaitoDistances(mesh, options, out.triangles, report)
                                                            : SaitoDistances(mesh, options, report);
                trianglesReady();
                gridToModel = squares.gridToModel;
                out.distances = AllocateLike(squares.grid);
                const std::int64_t count = static_cast<std::int64_t>(squares.grid.sampleCount());
                float* roots = out.distances.samples();
                const unsigned int* in = squares.grid.samples();
                // Dealt out in pieces as the workers ask: the triangles' reader may be taking a
                // processor meanwhile (MeshOutputs::trianglesReady).
                if (options.voxelGrid)
                {
                    const double h = squares.frame.spacing[0];
#pragma omp parallel for schedule(dynamic, 65536)
                    for (std::int64_t i = 0; i < count; i++)
                        roots[i] = static_cast<float>(std::sqrt(static_cast<double>(in[i])) * h);
                }
                else
                {
#pragma omp parallel for schedule(dynamic, 65536)
                    for (std::int64_t i = 0; i < count; i++)
                        roots[i] = static_cast<float>(std::sqrt(static_cast<double>(in[i])));
                }
            }
        }
        else if (options.fill == BandFill::None)
        {
            // The band alone: its distances (and triangles) are written straight from the search.
            BandDistances band = NearestBandDistances(mesh, options, outputs.triangles, report);
            gridToModel = band.distances.gridToModel;
            out.distances = std::move(band.distances.grid);
            out.triangles = std::move(band.triangles);
        }
        else
        {
            const ModelGrid<NearestTriangle> nearest = NearestTriangles(mesh, options, report);
            gridToModel = nearest.gridToModel;
            out.distances = AllocateLike(nearest.grid);
            const std::int64_t count = static_cast<std::int64_t>(nearest.grid.sampleCount());
            float* roots = out.distances.samples();
            const NearestTriangle* in = nearest.grid.samples();
            if (options.voxelGrid)
            {
                // The box frame's distances are model lengths already.
#pragma omp parallel for schedule(static)
                for (std::int64_t i = 0; i < count; i++) roots[i] = static_cast<float>(std::sqrt(in[i].distance2));
            }
            else
            {
                // Unit-cube distances to voxel units, the product taken in single precision.
                const float side = static_cast<float>(std::ldexp(1.0, options.depth));
#pragma omp parallel for schedule(static)
                for (std::int64_t i = 0; i < count; i++)
                    roots[i] = static_cast<float>(std::sqrt(in[i].distance2)) * side;
            }
            if (outputs.triangles)
            {
                // The triangle indices of the path are the mesh's own.
                try
                {
                    out.triangles.resize(nearest.grid.res);
                }
                catch (const std::bad_alloc&)
                {
                    QUOR_ERROR("Quor::GetMeshEDT", "Cannot allocate the triangles of a grid of ", nearest.grid.res[0],
                               " x ", nearest.grid.res[1], " x ", nearest.grid.res[2], " voxels");
                }
                int* named = out.triangles.samples();
#pragma omp parallel for schedule(static)
                for (std::int64_t i = 0; i < count; i++) named[i] = in[i].triangle;
            }
        }
        out.gridToModel = ConvertXForm<float>(gridToModel);
        // The grid file holds the transform in single precision; a model too large for it
        // would be written with infinite entries.
        for (const float element : out.gridToModel.coords)
            if (!std::isfinite(element))
                QUOR_ERROR("Quor::GetMeshEDT",
                           "Mesh coordinates are too large for the single-precision grid-to-model transform");
        // The path's own grid is gone by now, so the classification's bytes come on top of the
        // float distances alone.
        if (options.signedDistances)
        {
            const SurfaceSamples surface = !options.closedMesh  ? SurfaceSamples::Unknown
                                           : options.radius < 0 ? SurfaceSamples::Zero
                                                                : SurfaceSamples::HalfDiagonal;
            const SignFrame frame =
                options.voxelGrid ? BoxSignFrame(MakeBoxGrid(mesh, options.voxelSize, options.pad), options.closedMesh)
                                  : CubeSignFrame(mesh, options.depth, options.scale);
            out.uncertainSigns = ApplyInsideSign(out.distances, mesh, frame, surface, report);
        }
        return out;
    }
} // namespace Quor
