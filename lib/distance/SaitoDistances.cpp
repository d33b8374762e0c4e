#include "lib/distance/SaitoDistances.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <new>

#include "lib/core/Messages.h"
#include "lib/core/Timer.h"
#include "lib/distance/FeatureEDT.h"
#include "lib/distance/MeshGrid.h"
#include "lib/distance/SpacedEDT.h"
#include "lib/distance/SquaredEDT.h"

namespace Quor
{
    namespace
    {
        // The marks that RasterizeMarks would give: a byte per voxel, 1 where a list is kept.
        RegularGrid<unsigned char, 3> OccupiedMarks(const VoxelTriangles& lists)
        {
            RegularGrid<unsigned char, 3> marks;
            marks.resize(lists.res);
            const std::int64_t n0 = lists.res[0], n1 = lists.res[1], rows = std::int64_t(n1) * lists.res[2];
            unsigned char* out = marks.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t row = 0; row < rows; row++)
            {
                const std::uint64_t* words = lists.occupied.data() + std::uint64_t(row) * lists.wordsPerRow;
                unsigned char* line = out + row * n0;
                for (std::int64_t x = 0; x < n0; x++)
                    line[x] = static_cast<unsigned char>((words[x >> 6] >> (x & 63)) & 1);
            }
            return marks;
        }

        // Turns the nearest seeds' linear indices, held in `triangles`, into the lowest triangle
        // of each seed's list (the lists are in increasing order), -1 for none.
        void SeedsToTriangles(const VoxelTriangles& lists, RegularGrid<int, 3>& triangles)
        {
            const std::uint64_t n0 = lists.res[0], n1 = lists.res[1];
            const std::int64_t count = static_cast<std::int64_t>(triangles.sampleCount());
            int* samples = triangles.samples();
            // Neighbours mostly share their nearest seed, so each block remembers the last one.
            const std::int64_t block = 4096;
#pragma omp parallel for schedule(static)
            for (std::int64_t first = 0; first < count; first += block)
            {
                std::uint32_t lastSeed = NoNearestSeed;
                int lastTriangle = -1;
                for (std::int64_t i = first; i < std::min(count, first + block); i++)
                {
                    const std::uint32_t seed = static_cast<std::uint32_t>(samples[i]);
                    if (seed != lastSeed)
                    {
                        const std::uint64_t row = seed / n0;
                        const int* begin = nullptr;
                        const int* end = nullptr;
                        lists.range(static_cast<std::int64_t>(seed - row * n0), static_cast<std::int64_t>(row % n1),
                                    static_cast<std::int64_t>(row / n1), begin, end);
                        lastSeed = seed;
                        lastTriangle = begin != end ? *begin : -1;
                    }
                    samples[i] = lastTriangle;
                }
            }
        }

        // The rasterization of the paths with triangles: the lists, their marks and the
        // triangles' grid allocated.
        template <typename Distances>
        Distances WithSeedTriangles(const char* function, const SimplicialComplex<double, 3, 2>& mesh,
                                    const MeshGridOptions& checked, RegularGrid<int, 3>& triangles, Report& report,
                                    const auto& transform)
        {
            MeshRaster<VoxelTriangles> lists = RasterizeMeshTriangles(mesh, checked, report);
            const std::array<unsigned int, 3> res = lists.grid.res;
            try
            {
                const double start = Time();
                const RegularGrid<unsigned char, 3> marks = OccupiedMarks(lists.grid);
                report.stage("Marked geometry voxels: ", Time() - start, StageLevel::Detail);
                triangles.resize(res);
                Distances out = transform(marks, reinterpret_cast<std::uint32_t*>(triangles.samples()), lists);
                const double named = Time();
                SeedsToTriangles(lists.grid, triangles);
                report.stage("Named triangles: ", Time() - named, StageLevel::Detail);
                return out;
            }
            catch (const std::bad_alloc&)
            {
                QUOR_ERROR(function, "Cannot allocate the distances and triangles of a grid of ", res[0], " x ", res[1],
                           " x ", res[2], " voxels");
            }
        }
    } // namespace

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

    ModelGrid<unsigned int> SaitoDistances(const SimplicialComplex<double, 3, 2>& mesh, const MeshGridOptions& options,
                                           RegularGrid<int, 3>& triangles, Report& report)
    {
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        return WithSeedTriangles<ModelGrid<unsigned int>>(
            "Quor::SaitoDistances", mesh, checked, triangles, report,
            [&](const RegularGrid<unsigned char, 3>& marks, std::uint32_t* nearest,
                const MeshRaster<VoxelTriangles>& lists) -> ModelGrid<unsigned int> {
                return {SquaredFeatureEDT(marks, nearest, report), lists.gridToModel, lists.frame};
            });
    }

    ModelGrid<float> AnisotropicExactDistances(const SimplicialComplex<double, 3, 2>& mesh,
                                               const MeshGridOptions& options, RegularGrid<int, 3>& triangles,
                                               Report& report)
    {
        const char* function = "Quor::AnisotropicExactDistances";
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        if (!checked.voxelGrid) QUOR_ERROR(function, "Only a grid of chosen voxel sizes has unequal sides");
        return WithSeedTriangles<ModelGrid<float>>(
            function, mesh, checked, triangles, report,
            [&](const RegularGrid<unsigned char, 3>& marks, std::uint32_t* nearest,
                const MeshRaster<VoxelTriangles>& lists) -> ModelGrid<float>
            {
                const RegularGrid<unsigned int, 3> bits = SpacedFeatureEDT(marks, checked.voxelSize, nearest, report);
                ModelGrid<float> out{RegularGrid<float, 3>(), lists.gridToModel, lists.frame};
                out.grid.resize(bits.res);
                std::memcpy(out.grid.samples(), bits.samples(), bits.sampleCount() * sizeof(float));
                return out;
            });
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
