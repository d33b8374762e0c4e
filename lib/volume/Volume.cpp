/*
 * Looks up the name and size of a sample type, and measures the columns of an index-to-world
 * matrix; HasOrthogonalAxes builds on the lengths AxisSpacings returns.
 */
#include "lib/volume/Volume.h"

#include <cmath>

namespace Quor
{
    const char* VoxelTypeName(VoxelType type)
    {
        // Indexed by the enum's value, so this table and the one of byte sizes must keep
        // VoxelType's order: UInt16 is 3, giving "uint16" and 2 bytes.
        static const char* const names[] = {"int8",   "uint8", "int16",  "uint16",  "int32",
                                            "uint32", "int64", "uint64", "float32", "float64"};
        return names[static_cast<int>(type)];
    }

    unsigned int VoxelTypeBytes(VoxelType type)
    {
        static const unsigned int bytes[] = {1, 1, 2, 2, 4, 4, 8, 8, 4, 8};
        return bytes[static_cast<int>(type)];
    }

    std::array<double, 3> AxisSpacings(const XForm<double, 4>& m)
    {
        std::array<double, 3> lengths{};
        for (unsigned int c = 0; c < 3; c++)
            lengths[c] = std::sqrt(m(0, c) * m(0, c) + m(1, c) * m(1, c) + m(2, c) * m(2, c));
        return lengths;
    }

    bool HasOrthogonalAxes(const XForm<double, 4>& m, double tolerance)
    {
        const std::array<double, 3> lengths = AxisSpacings(m);
        // Negating the comparison makes a NaN length fail as well as a zero one; the test of the
        // dot product below does the same.
        for (double length : lengths)
            if (!(length > 0) || !std::isfinite(length)) return false;
        for (unsigned int a = 0; a < 3; a++)
            for (unsigned int b = a + 1; b < 3; b++)
            {
                const double dot = m(0, a) * m(0, b) + m(1, a) * m(1, b) + m(2, a) * m(2, b);
                if (!(std::fabs(dot) <= tolerance * lengths[a] * lengths[b])) return false;
            }
        return true;
    }
} // namespace Quor
