#include "lib/distance/InsideSign.h"

#include <new>

#include "lib/core/Messages.h"
#include "lib/core/Timer.h"
#include "lib/mesh/ClosedRegions.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/Rasterizer.h"
#include "lib/mesh/WindingNumber.h"

namespace Quor
{
    std::uint64_t ApplyInsideSign(RegularGrid<float, 3>& distances, const SimplicialComplex<double, 3, 2>& mesh,
                                  int depth, double scale, SurfaceSamples surface, Report& report)
    {
        const char* const function = "Quor::ApplyInsideSign";
        const double start = Time();
        // The mesh in unit-cube coordinates through the rasterizer's own fit, so that the triangles
        // are the bits the rasterizer filed: the voxels it left empty hold none of them.
        bool inverted = false;
        const TransformedSimplicialComplex<double, 3, 2> unitCube(mesh,
                                                                  Rasterizer<double, 3>::_ModelToUnitCube(mesh, scale));
        // Voxel (i, j, k) to the unit cube: ((i + 0.5) / n, ...), the bits of VoxelCentre, since n
        // is a power of two.
        const XForm<double, 4> gridToUnitCube = UnitCubeToGrid(depth).Inverse(inverted);

        const std::int64_t count = static_cast<std::int64_t>(distances.sampleCount());
        float* samples = distances.samples();
        InsideVoxels classified;
        try
        {
            // The voxels at distance 0 (on the exact path, all those the surface touches) keep +0.
            RegularGrid<unsigned char, 3> skip;
            skip.resize(distances.res);
            unsigned char* zero = skip.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++) zero[i] = samples[i] == 0 ? 1 : 0;
            if (surface == SurfaceSamples::Zero)
                classified = ClassifyClosedMeshVoxels(unitCube, distances.res, gridToUnitCube, skip, skip, report);
            else if (surface == SurfaceSamples::HalfDiagonal)
            {
                // sqrt(3) / 2 = 0.866..., with room for the rounding of the stored distances.
                constexpr float HalfDiagonal = 0.8662f;
                RegularGrid<unsigned char, 3> near;
                near.resize(distances.res);
                unsigned char* marks = near.samples();
#pragma omp parallel for schedule(static)
                for (std::int64_t i = 0; i < count; i++) marks[i] = samples[i] <= HalfDiagonal ? 1 : 0;
                classified = ClassifyClosedMeshVoxels(unitCube, distances.res, gridToUnitCube, near, skip, report);
            }
            else
            {
                const WindingNumberTree tree(unitCube);
                classified = ClassifyVoxels(tree, distances.res, gridToUnitCube, skip, report);
            }
        }
        catch (const std::bad_alloc&)
        {
            QUOR_ERROR(function, "Cannot allocate the inside classification of a grid of ", distances.res[0], " x ",
                       distances.res[1], " x ", distances.res[2], " voxels");
        }
        const unsigned char* inside = classified.inside.samples();
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < count; i++)
            if (inside[i]) samples[i] = -samples[i];
        report.stage("Classified inside voxels: ", Time() - start, StageLevel::Detail);
        return classified.uncertain;
    }
} // namespace Quor
