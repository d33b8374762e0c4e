// The x pass that both multi-label engines share: the seeds of one row of labels.
#pragma once

#include <cstdint>

namespace Quor::MultiLabelRows
{
    // The seed of a voxel that has none.
    constexpr std::uint32_t NoSeed = 0xFFFFFFFF;

    // The shifted x (x + 1, so that the border layer at -1 is 0) of the nearest voxel of another
    // label in the row (the left one of two equally near), the voxel itself at label 0, NoSeed in
    // a row of one label without the border layer. Each run of equal labels looks only at the
    // voxels just outside its two ends.
    template <typename Label>
    void RowSeeds(const Label* labels, std::uint32_t* out, std::uint32_t n, bool border)
    {
        for (std::uint32_t a = 0; a < n;)
        {
            const Label label = labels[a];
            std::uint32_t b = a;
            while (b + 1 < n && labels[b + 1] == label) b++;
            if (label == 0)
                for (std::uint32_t x = a; x <= b; x++) out[x] = x + 1;
            else
            {
                const bool left = a > 0 || border, right = b + 1 < n || border;
                for (std::uint32_t x = a; x <= b; x++)
                    out[x] = left && (!right || x + 1 - a <= b + 1 - x) ? a : right ? b + 2 : NoSeed;
            }
            a = b + 1;
        }
    }
} // namespace Quor::MultiLabelRows
