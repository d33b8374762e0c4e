/*
 * Puts argument checks in front of the distance engines' pieces and picks the engine from the
 * spacing alone. The seed step serves both engines, while the slice passes, the column pass and
 * the signing each repeat the same spacing test. A caller must therefore pass one spacing through
 * all three, since the values left in the buffers are in the format of the engine that wrote them.
 * Nothing is remembered between calls.
 */
#include "lib/distance/EDTPasses.h"

#include <algorithm>

#include "lib/core/Messages.h"
#include "lib/distance/SquaredEDT.h"

namespace Quor
{
    namespace
    {
        const char* const Function = "Quor::EDTPasses";

        void CheckBox(const VolumeRes& fullRes, const VoxelBox& box)
        {
            // The sum is taken in 64 bits because lo + size could wrap around in 32 and pass. A
            // box ending exactly at the side is accepted: lo 3 and size 5 on a side of 8 compare 8
            // > 8.
            for (int a = 0; a < 3; a++)
                if (std::uint64_t(box.lo[a]) + box.size[a] > fullRes[a])
                    QUOR_ERROR(Function, "Box ", box.lo[0], " ", box.lo[1], " ", box.lo[2], " of ", box.size[0], " x ",
                               box.size[1], " x ", box.size[2], " voxels is not inside the grid of ", fullRes[0], " x ",
                               fullRes[1], " x ", fullRes[2]);
        }
    } // namespace

    bool UsesSquaredEngine(const VoxelSpacing& spacing)
    {
        // Compared exactly, so equal sides other than 1, such as 2 2 2, go to the spaced engine.
        return spacing[0] == 1 && spacing[1] == 1 && spacing[2] == 1;
    }

    void CheckEDTVolume(const VolumeRes& fullRes, const VoxelSpacing& spacing)
    {
        if (fullRes[0] > MaxEDTSide || fullRes[1] > MaxEDTSide || fullRes[2] > MaxEDTSide)
            QUOR_ERROR(Function, "Grid side exceeds ", MaxEDTSide, ": ", fullRes[0], " x ", fullRes[1], " x ",
                       fullRes[2]);
        if (!UsesSquaredEngine(spacing)) EDTPieces::CheckSpacedVolume(fullRes, spacing);
    }

    VoxelBox GrownBox(const VolumeRes& fullRes, const VoxelBox& box)
    {
        VoxelBox grown;
        for (int a = 0; a < 3; a++)
        {
            // The end is exclusive and clipped to the grid: on a side of 10, lo 6 and size 4
            // become [5, 10), and lo 0 and size 4 become [0, 5).
            const unsigned int lo = box.lo[a] > 0 ? box.lo[a] - 1 : 0;
            const unsigned int end = std::min<std::uint64_t>(std::uint64_t(box.lo[a]) + box.size[a] + 1, fullRes[a]);
            grown.lo[a] = lo;
            // An empty side stays empty; without the test, lo 3 and size 0 would grow to the two
            // voxels [2, 4).
            grown.size[a] = box.size[a] == 0 ? 0 : end - lo;
        }
        return grown;
    }

    bool BoxSeeds(const VolumeRes& fullRes, const VoxelBox& box, const unsigned int* labels, unsigned int target,
                  unsigned char* seeds, unsigned char* inside, Report& report)
    {
        CheckBox(fullRes, box);
        return EDTPieces::LabelBoxSeeds(fullRes, box, labels, target, seeds, inside, report);
    }

    void EDTSlicePasses(const VolumeRes& fullRes, const VoxelSpacing& spacing, const unsigned char* mask,
                        std::uint32_t* out, std::uint32_t count, Report& report)
    {
        CheckEDTVolume(fullRes, spacing);
        if (count > fullRes[2]) QUOR_ERROR(Function, count, " slices are more than the grid's ", fullRes[2]);
        if (UsesSquaredEngine(spacing))
            EDTPieces::SquaredSlicePasses(fullRes, mask, out, count, report);
        else
            EDTPieces::SpacedSlicePasses(fullRes, spacing, mask, out, count, report);
    }

    void EDTColumnPass(const VolumeRes& fullRes, const VoxelSpacing& spacing, std::uint32_t* block, std::uint32_t x0,
                       std::uint32_t nx, std::uint32_t y0, std::uint32_t ny, Report& report)
    {
        CheckEDTVolume(fullRes, spacing);
        // The z range is the full side by construction, so this can only refuse x or y.
        CheckBox(fullRes, VoxelBox{{x0, y0, 0}, {nx, ny, fullRes[2]}});
        if (UsesSquaredEngine(spacing))
            EDTPieces::SquaredColumnPass(fullRes, block, nx, ny, report);
        else
            EDTPieces::SpacedColumnPass(fullRes, spacing, block, x0, nx, y0, ny, report);
    }

    void SignBox(const VolumeRes& fullRes, const VoxelSpacing& spacing, std::uint32_t* values,
                 const unsigned char* inside, std::size_t count)
    {
        // Unlike the passes, signing checks nothing here.
        if (UsesSquaredEngine(spacing))
            EDTPieces::SignSquared(fullRes, values, inside, count);
        else
            EDTPieces::SignSpaced(values, inside, count);
    }
} // namespace Quor
