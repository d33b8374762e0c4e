#include "lib/export/GridTransform.h"

#include <cmath>

namespace Quor
{
    namespace
    {
        constexpr const char* AxisNames[3] = {"x", "y", "z"};
        // Far above the rounding left by columns that are parallel or in one plane (about 1e-16
        // for unit columns) and far below the volume of any grid worth converting.
        constexpr double FlatVolume = 1e-12;

        std::string ColumnName(unsigned int c)
        {
            return "column " + std::to_string(c) + " (index axis " + AxisNames[c] + ")";
        }
    } // namespace

    std::array<double, 3> VoxelSize(const XForm<double, 4>& m)
    {
        std::array<double, 3> size{};
        // hypot does not overflow on the way to a length that a double holds.
        for (unsigned int c = 0; c < 3; c++) size[c] = std::hypot(m(0, c), m(1, c), m(2, c));
        return size;
    }

    std::string SingularLinearPart(const XForm<double, 4>& m)
    {
        const std::array<double, 3> length = VoxelSize(m);
        double unit[3][3];
        for (unsigned int c = 0; c < 3; c++)
        {
            if (!std::isfinite(length[c])) return ColumnName(c) + " is not finite";
            if (length[c] == 0) return ColumnName(c) + " has length 0";
            for (unsigned int r = 0; r < 3; r++) unit[c][r] = m(r, c) / length[c];
        }
        // The determinant as the triple product u0 . (u1 x u2) of the unit columns.
        const double* u0 = unit[0];
        const double* u1 = unit[1];
        const double* u2 = unit[2];
        const double determinant = u0[0] * (u1[1] * u2[2] - u1[2] * u2[1]) + u0[1] * (u1[2] * u2[0] - u1[0] * u2[2]) +
                                   u0[2] * (u1[0] * u2[1] - u1[1] * u2[0]);
        if (!(std::fabs(determinant) >= FlatVolume)) return "the columns span no volume (determinant 0)";
        return "";
    }
} // namespace Quor
