#include "MeshEDT.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "DanielssonDistances.h"
#include "SaitoDistances.h"
#include "lib/Messages.h"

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
            const std::size_t count = squares.sampleCount();
            for (std::size_t i = 0; i < count; i++) out[i] = static_cast<float>(std::sqrt(static_cast<double>(squares[i])));
        }
        else
        {
            const RegularGrid<double, 3> squares = DanielssonDistances(
                mesh, depth, lockDepth, static_cast<unsigned int>(radius), gridToModelDouble, scale, verbose);
            out = AllocateLike(squares);
            // Unit-cube distances to voxel units, the product taken in single precision.
            const float side = static_cast<float>(std::ldexp(1.0, depth));
            const std::size_t count = squares.sampleCount();
            for (std::size_t i = 0; i < count; i++) out[i] = static_cast<float>(std::sqrt(squares[i])) * side;
        }
        gridToModel = ConvertXForm<float>(gridToModelDouble);
        return out;
    }
} // namespace Quor
