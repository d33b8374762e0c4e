#include "lib/distance/MeshEDT.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>

#include "lib/distance/DanielssonDistances.h"
#include "lib/distance/SaitoDistances.h"
#include "lib/core/Messages.h"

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
    } // namespace

    RegularGrid<float, 3> GetMeshEDT(const SimplicialComplex<double, 3, 2>& mesh, int depth, int lockDepth, int radius,
                                     double scale, XForm<float, 4>& gridToModel, bool verbose)
    {
        XForm<double, 4> gridToModelDouble;
        RegularGrid<float, 3> out;
        if (radius < 0)
        {
            const RegularGrid<unsigned int, 3> squares =
                SaitoDistances(mesh, depth, lockDepth, gridToModelDouble, scale, verbose);
            out = AllocateLike(squares);
            const std::int64_t count = static_cast<std::int64_t>(squares.sampleCount());
            float* roots = out.samples();
            const unsigned int* in = squares.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++) roots[i] = static_cast<float>(std::sqrt(static_cast<double>(in[i])));
        }
        else
        {
            const RegularGrid<NearestTriangle, 3> nearest = NearestTriangles(
                mesh, depth, lockDepth, static_cast<unsigned int>(radius), gridToModelDouble, scale, verbose);
            out = AllocateLike(nearest);
            // Unit-cube distances to voxel units, the product taken in single precision.
            const float side = static_cast<float>(std::ldexp(1.0, depth));
            const std::int64_t count = static_cast<std::int64_t>(nearest.sampleCount());
            float* roots = out.samples();
            const NearestTriangle* in = nearest.samples();
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < count; i++) roots[i] = static_cast<float>(std::sqrt(in[i].distance2)) * side;
        }
        gridToModel = ConvertXForm<float>(gridToModelDouble);
        // The grid file holds the transform in single precision; a model too large for it
        // would be written with infinite entries.
        for (const float element : gridToModel.coords)
            if (!std::isfinite(element))
                QUOR_ERROR("Quor::GetMeshEDT",
                           "Mesh coordinates are too large for the single-precision grid-to-model transform");
        return out;
    }
} // namespace Quor
