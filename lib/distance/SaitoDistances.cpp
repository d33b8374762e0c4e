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
#include "lib/distance/TriangleEDT.h"

namespace Quor
{
    namespace
    {
        // The marks of the voxels that hold a triangle.
        RegularGrid<unsigned char, 3> OccupiedMarks(const RegularGrid<int, 3>& lowest)
        {
            RegularGrid<unsigned char, 3> marks;
            marks.resize(lowest.res);
            const std::int64_t count = static_cast<std::int64_t>(lowest.sampleCount());
            const int* in = lowest.samples();
            unsigned char* out = marks.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++) out[i] = in[i] != -1;
            return marks;
        }

        // Turns the nearest seeds' linear indices, held in `triangles`, into the seeds' triangles
        // (-1 for no seed).
        void SeedsToTriangles(const RegularGrid<int, 3>& lowest, RegularGrid<int, 3>& triangles)
        {
            const std::int64_t count = static_cast<std::int64_t>(triangles.sampleCount());
            const int* seedTriangles = lowest.samples();
            int* samples = triangles.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++)
            {
                const std::uint32_t seed = static_cast<std::uint32_t>(samples[i]);
                samples[i] = seed == NoNearestSeed ? -1 : seedTriangles[seed];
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
        const char* function = "Quor::SaitoDistances";
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        // The lowest triangle of each voxel is all that is named, so the rasterizer keeps just
        // that, and the passes carry it from the seeds in place: the grid becomes the answer.
        // No marks are made and nothing is left to name, so those stages report no time; their
        // lines stay, as the plain call's and the spaced path's show them.
        MeshRaster<RegularGrid<int, 3>> lowest = RasterizeMeshLowestTriangles(mesh, checked, report);
        report.stage("Marked geometry voxels: ", 0.0, StageLevel::Detail);
        try
        {
            ModelGrid<unsigned int> out{SquaredTriangleEDT(lowest.grid, report), lowest.gridToModel, lowest.frame};
            triangles = std::move(lowest.grid);
            report.stage("Named triangles: ", 0.0, StageLevel::Detail);
            return out;
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the distances of a grid of ", lowest.grid.res[0], " x ",
                       lowest.grid.res[1], " x ", lowest.grid.res[2], " voxels");
        }
    }

    ModelGrid<float> AnisotropicExactDistances(const SimplicialComplex<double, 3, 2>& mesh,
                                               const MeshGridOptions& options, RegularGrid<int, 3>& triangles,
                                               Report& report)
    {
        const char* function = "Quor::AnisotropicExactDistances";
        const MeshGridOptions checked = ValidatedOptions(mesh, options);
        if (!checked.voxelGrid) QUOR_ERROR(function, "Only a grid of chosen voxel sizes has unequal sides");
        MeshRaster<RegularGrid<int, 3>> lowest = RasterizeMeshLowestTriangles(mesh, checked, report);
        const std::array<unsigned int, 3> res = lowest.grid.res;
        try
        {
            double start = Time();
            RegularGrid<unsigned char, 3> marks = OccupiedMarks(lowest.grid);
            report.stage("Marked geometry voxels: ", Time() - start, StageLevel::Detail);
            triangles.resize(res);
            const RegularGrid<unsigned int, 3> bits = SpacedFeatureEDT(
                marks, checked.voxelSize, reinterpret_cast<std::uint32_t*>(triangles.samples()), report);
            marks = RegularGrid<unsigned char, 3>();
            start = Time();
            SeedsToTriangles(lowest.grid, triangles);
            lowest.grid = RegularGrid<int, 3>();
            report.stage("Named triangles: ", Time() - start, StageLevel::Detail);
            ModelGrid<float> out{RegularGrid<float, 3>(), lowest.gridToModel, lowest.frame};
            out.grid.resize(bits.res);
            std::memcpy(out.grid.samples(), bits.samples(), bits.sampleCount() * sizeof(float));
            return out;
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the distances and triangles of a grid of ", res[0], " x ", res[1],
                       " x ", res[2], " voxels");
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
