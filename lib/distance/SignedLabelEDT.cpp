#include "lib/distance/SignedLabelEDT.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/core/Timer.h"
#include "lib/distance/EDTPasses.h"
#include "lib/distance/SpacedEDT.h"
#include "lib/distance/SquaredEDT.h"

namespace Quor
{
    namespace
    {
        // The row kernels of the boundary test, on arrays that do not overlap, so that they vectorise.
        // out[x] = a[x] != target, or that joined to what out holds.
        void MarkDiffering(const unsigned int* __restrict a, unsigned int target, unsigned char* __restrict out,
                           std::int64_t n, bool join)
        {
            if (join)
                for (std::int64_t x = 0; x < n; x++) out[x] |= a[x] != target;
            else
                for (std::int64_t x = 0; x < n; x++) out[x] = a[x] != target;
        }

        void JoinRows(const unsigned char* __restrict a, const unsigned char* __restrict b,
                      const unsigned char* __restrict c, unsigned char* __restrict out, std::int64_t n)
        {
            for (std::int64_t x = 0; x < n; x++) out[x] = a[x] | b[x] | c[x];
        }

        // `joined` has one readable byte before and after its n values. Returns 1 when the row
        // holds the target.
        unsigned char MarkSeeds(const unsigned int* __restrict row, unsigned int target,
                                const unsigned char* __restrict joined, unsigned char* __restrict seeds,
                                unsigned char* __restrict flags, std::int64_t n)
        {
            unsigned char found = 0;
            for (std::int64_t x = 0; x < n; x++)
            {
                const unsigned char in = row[x] == target;
                found |= in;
                flags[x] = in;
                seeds[x] = in & (joined[x - 1] | joined[x] | joined[x + 1]);
            }
            return found;
        }

        // Seeds are the target voxels with a 26-neighbour of another label inside the grid; the
        // grid's border does not count as a boundary. `inside` gets 1 for the target voxels, 0 for
        // the others. The whole grid is the box of the piecewise test, its own grown box.
        RegularGrid<unsigned char, 3> BoundaryMask(const RegularGrid<unsigned int, 3>& labels, unsigned int target,
                                                   RegularGrid<unsigned char, 3>& inside, bool& targetFound,
                                                   Report& report)
        {
            RegularGrid<unsigned char, 3> mask;
            mask.resize(labels.res);
            mask.adviseLargePages();
            inside.resize(labels.res);
            inside.adviseLargePages();
            const VolumeRes res{labels.res[0], labels.res[1], labels.res[2]};
            targetFound = EDTPieces::LabelBoxSeeds(res, VoxelBox{{0, 0, 0}, res}, labels.samples(), target,
                                                   mask.samples(), inside.samples(), report);
            return mask;
        }
    } // namespace

    RegularGrid<unsigned int, 3> GetSignedEDT(RegularGrid<unsigned int, 3> labels, unsigned int target, Report& report,
                                              const std::array<double, 3>& spacing)
    {
        const bool unitSpacing = spacing[0] == 1 && spacing[1] == 1 && spacing[2] == 1;
        const double start = Time();
        RegularGrid<unsigned char, 3> inside;
        RegularGrid<unsigned int, 3> distances;
        {
            bool targetFound = false;
            const RegularGrid<unsigned char, 3> mask = BoundaryMask(labels, target, inside, targetFound, report);
            if (!targetFound) QUOR_ERROR("GetSignedEDT", "Could not find voxel with target id");
            report.stage("Got mask: ", Time() - start, StageLevel::Main);
            // The labels are no longer needed: their array takes the distances.
            if (unitSpacing)
                distances = SquaredEDT(mask, report, std::move(labels));
            else
                distances = SpacedEDT(mask, spacing, report, std::move(labels));
        } // the mask is no longer needed
        // Squares become the float bits of their roots; the spaced engine's floats only take the sign.
        const VolumeRes res{distances.res[0], distances.res[1], distances.res[2]};
        if (unitSpacing)
            EDTPieces::SignSquared(res, distances.samples(), inside.samples(), distances.sampleCount());
        else
            EDTPieces::SignSpaced(distances.samples(), inside.samples(), distances.sampleCount());
        return distances;
    }
} // namespace Quor

// The pieces of EDTPasses.h: the boundary test of a box from its grown labels, with the row
// kernels above, and the sign steps on a run of samples. The whole-volume call above runs them on
// the whole grid.
namespace Quor::EDTPieces
{
    // The 3 x 3 x 3 neighbourhood test is taken apart: for each row of the grown box, `across`
    // marks the voxels with another label in the same column of the slices z - 1, z, z + 1; three
    // such rows (y - 1, y, y + 1) are joined, and then three neighbouring voxels of the joined row
    // mark the box's voxels. A voxel's own label never differs from itself, so counting it among
    // its neighbours changes nothing. Every neighbour inside the grid of a box voxel lies in the
    // grown box, and the grown box stops where the grid does.
    bool LabelBoxSeeds(const VolumeRes& fullRes, const VoxelBox& box, const unsigned int* labels, unsigned int target,
                       unsigned char* seeds, unsigned char* inside, Report& report)
    {
        const VoxelBox grown = GrownBox(fullRes, box);
        const std::int64_t gx = grown.size[0], gy = grown.size[1], gz = grown.size[2];
        const std::int64_t gplane = gx * gy;
        const std::int64_t bx = box.size[0], by = box.size[1], bz = box.size[2];
        const std::int64_t ox = box.lo[0] - grown.lo[0], oy = box.lo[1] - grown.lo[1], oz = box.lo[2] - grown.lo[2];
        if (box.voxelCount() == 0) return false;
        unsigned char found = 0;
        ParallelErrors errors;
        const auto progress = report.progress("Boundary seeds", static_cast<std::uint64_t>(bz));
#pragma omp parallel reduction(| : found)
        {
            std::vector<unsigned char> across, joined;
            errors.guard(
                [&]
                {
                    across.resize(static_cast<std::size_t>(3 * gx));
                    joined.assign(static_cast<std::size_t>(gx + 2), 0);
                });
            const auto acrossRow = [&](std::int64_t z, std::int64_t y)
            {
                unsigned char* out = across.data() + (y % 3) * gx;
                const unsigned int* mid = labels + z * gplane + y * gx;
                MarkDiffering(mid, target, out, gx, false);
                if (z > 0) MarkDiffering(mid - gplane, target, out, gx, true);
                if (z + 1 < gz) MarkDiffering(mid + gplane, target, out, gx, true);
            };
#pragma omp for schedule(static)
            for (std::int64_t k = 0; k < bz; k++)
            {
                if (errors.failed()) continue;
                const std::int64_t z = oz + k;
                if (oy > 0) acrossRow(z, oy - 1);
                acrossRow(z, oy);
                for (std::int64_t j = 0; j < by; j++)
                {
                    const std::int64_t y = oy + j;
                    if (y + 1 < gy) acrossRow(z, y + 1);
                    const unsigned char* here = across.data() + (y % 3) * gx;
                    const unsigned char* below = y > 0 ? across.data() + ((y + 2) % 3) * gx : here;
                    const unsigned char* above = y + 1 < gy ? across.data() + ((y + 1) % 3) * gx : here;
                    JoinRows(here, below, above, joined.data() + 1, gx);
                    const std::int64_t at = (k * by + j) * bx;
                    found |= MarkSeeds(labels + z * gplane + y * gx + ox, target, joined.data() + 1 + ox, seeds + at,
                                       inside + at, bx);
                }
                errors.guard([&] { progress->advance(); });
            }
        }
        errors.rethrow();
        return found != 0;
    }

    // The squares' float bits, negated inside the region (boundary voxels hold negative zero). The
    // square root is taken in double and rounded to float. Below 2^24 the float square root of the
    // exactly converted value gives the same float (53 >= 2 * 24 + 2 bits, so rounding twice is
    // exact for square roots; every such value was also checked), and it is cheaper.
    void SignSquared(const VolumeRes& fullRes, std::uint32_t* values, const unsigned char* inside, std::size_t count)
    {
        const bool small = static_cast<std::uint64_t>(fullRes[0]) * fullRes[0] +
                               static_cast<std::uint64_t>(fullRes[1]) * fullRes[1] +
                               static_cast<std::uint64_t>(fullRes[2]) * fullRes[2] <
                           (std::uint64_t(1) << 24);
        const std::int64_t n = static_cast<std::int64_t>(count);
        if (small)
        {
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < n; i++)
            {
                const float distance = std::sqrt(static_cast<float>(static_cast<std::int32_t>(values[i])));
                values[i] = std::bit_cast<std::uint32_t>(inside[i] ? -distance : distance);
            }
        }
        else
        {
#pragma omp parallel for schedule(static)
            for (std::int64_t i = 0; i < n; i++)
            {
                const float distance = static_cast<float>(std::sqrt(static_cast<double>(values[i])));
                values[i] = std::bit_cast<std::uint32_t>(inside[i] ? -distance : distance);
            }
        }
    }

    // Negates the float distances of the target voxels (boundary voxels become negative zero).
    void SignSpaced(std::uint32_t* __restrict values, const unsigned char* __restrict inside, std::size_t count)
    {
        const std::int64_t n = static_cast<std::int64_t>(count);
#pragma omp parallel for schedule(static)
        for (std::int64_t i = 0; i < n; i++) values[i] |= static_cast<std::uint32_t>(inside[i] != 0) << 31;
    }
} // namespace Quor::EDTPieces
