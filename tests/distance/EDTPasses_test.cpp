/*
 * Checks that a signed distance transform made in pieces has exactly the samples GetSignedEDT
 * gives for the whole volume. Composed is the piecewise route: each slab's labels, read with a
 * margin, go through BoxSeeds and EDTSlicePasses, and the results are gathered for the whole
 * volume. They are then cut into boxes of full z extent for EDTColumnPass and SignBox, so all
 * slabs must be finished before the first column box. The other tests hold BoxSeeds and GrownBox
 * to their definitions and check that bad arguments throw.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/distance/EDTPasses.h"
#include "lib/distance/SignedLabelEDT.h"

using namespace Quor;

namespace
{
    using Labels = RegularGrid<unsigned int, 3>;
    // RandomLabels uses 0 and 1 for the other labels, so 5 cannot coincide with either.
    constexpr unsigned int Target = 5;

    // A few blobs of the target among two other labels, and some single voxels of it.
    Labels RandomLabels(const VolumeRes& res, unsigned int seed)
    {
        std::mt19937 random(seed);
        Labels labels;
        labels.resize(res);
        // A first draw makes about a third of the voxels Target, and the others take a second draw
        // to choose between 0 and 1. The sequence of mt19937 is fixed by the standard, so a seed
        // names the same volume everywhere.
        for (std::size_t i = 0; i < labels.sampleCount(); i++) labels[i] = random() % 3 == 0 ? Target : random() % 2;
        return labels;
    }

    // GetSignedEDT is handed its grid through std::move, so the tests give it a copy and keep the
    // original labels for Composed.
    Labels Copy(const Labels& labels)
    {
        Labels copy;
        copy.resize(labels.res);
        std::memcpy(copy.samples(), labels.samples(), labels.sampleCount() * sizeof(unsigned int));
        return copy;
    }

    std::size_t At(const VolumeRes& r, std::size_t x, std::size_t y, std::size_t z)
    {
        // The std::size_t arguments keep the whole product in that type. In a 9 x 7 x 11 volume,
        // voxel (2, 3, 1) is at (1 * 7 + 3) * 9 + 2 = 92.
        return (z * r[1] + y) * r[0] + x;
    }

    // The labels of a box of the volume, x fastest.
    std::vector<unsigned int> BoxLabels(const Labels& labels, const VoxelBox& box)
    {
        // The box must already lie inside the volume, since At checks no range; callers pass the
        // result of GrownBox.
        std::vector<unsigned int> out;
        for (unsigned int z = 0; z < box.size[2]; z++)
            for (unsigned int y = 0; y < box.size[1]; y++)
                for (unsigned int x = 0; x < box.size[0]; x++)
                    out.push_back(labels[At(labels.res, box.lo[0] + x, box.lo[1] + y, box.lo[2] + z)]);
        return out;
    }

    // GetSignedEDT's samples, made piece by piece: slabs of `slab` slices, then column boxes of
    // bx x by columns, each piece in arrays of its own size.
    std::vector<std::uint32_t> Composed(const Labels& labels, const VoxelSpacing& spacing, unsigned int slab,
                                        unsigned int bx, unsigned int by)
    {
        const VolumeRes r = labels.res;
        const std::size_t plane = std::size_t(r[0]) * r[1];
        // Both arrays cover the whole volume because a column box cuts through every slab.
        std::vector<std::uint32_t> passes(labels.sampleCount());
        std::vector<unsigned char> inside(labels.sampleCount());
        for (unsigned int z0 = 0; z0 < r[2]; z0 += slab)
        {
            // The last slab is cut to the slices that remain: 11 slices in slabs of 4 give 4, 4
            // and 3.
            const VoxelBox box{{0, 0, z0}, {r[0], r[1], std::min(slab, r[2] - z0)}};
            // Whether a voxel is a seed depends on its 26 neighbours, so the labels of the slices
            // next to the slab are needed too. Without them a boundary lying between two slabs
            // would be missed.
            const std::vector<unsigned int> grown = BoxLabels(labels, GrownBox(r, box));
            std::vector<unsigned char> seeds(box.voxelCount()), flags(box.voxelCount());
            BoxSeeds(r, box, grown.data(), Target, seeds.data(), flags.data());
            std::vector<std::uint32_t> values(box.voxelCount());
            // Only the number of slices is passed, not their place in the volume; distances across
            // slices are left to EDTColumnPass.
            EDTSlicePasses(r, spacing, seeds.data(), values.data(), box.size[2]);
            std::copy(values.begin(), values.end(), passes.begin() + z0 * plane);
            std::copy(flags.begin(), flags.end(), inside.begin() + z0 * plane);
        }
        std::vector<std::uint32_t> out(labels.sampleCount());
        for (unsigned int y0 = 0; y0 < r[1]; y0 += by)
            for (unsigned int x0 = 0; x0 < r[0]; x0 += bx)
            {
                // Boxes at the far edges are narrowed: 9 columns in steps of 2 end with a box one
                // column wide.
                const unsigned int nx = std::min(bx, r[0] - x0), ny = std::min(by, r[1] - y0);
                std::vector<std::uint32_t> block;
                std::vector<unsigned char> flags;
                for (unsigned int z = 0; z < r[2]; z++)
                    for (unsigned int y = 0; y < ny; y++)
                        for (unsigned int x = 0; x < nx; x++)
                        {
                            block.push_back(passes[At(r, x0 + x, y0 + y, z)]);
                            flags.push_back(inside[At(r, x0 + x, y0 + y, z)]);
                        }
                // Both calls work in place on block: it goes in as slice-pass values and comes out
                // as signed samples. The order matters, as SignBox needs the finished distances
                // together with the inside flags.
                EDTColumnPass(r, spacing, block.data(), x0, nx, y0, ny);
                SignBox(r, spacing, block.data(), flags.data(), block.size());
                // Reads block back in the order it was filled, x fastest and z slowest; the two
                // loop nests must stay alike.
                std::size_t i = 0;
                for (unsigned int z = 0; z < r[2]; z++)
                    for (unsigned int y = 0; y < ny; y++)
                        for (unsigned int x = 0; x < nx; x++) out[At(r, x0 + x, y0 + y, z)] = block[i++];
            }
        return out;
    }

    // Sizes larger than the volume are allowed, because Composed cuts them down to what is left.
    struct Split
    {
        unsigned int slab, bx, by;
    };
} // namespace

TEST(EDTPasses, SlabsAndColumnBoxesGiveGetSignedEDTsBytes)
{
    // Most of these have an axis of extent 1, where a box has no neighbours to grow into; the
    // others have sizes that the splits do not divide evenly.
    const VolumeRes sizes[] = {{9, 7, 11}, {1, 1, 1}, {1, 6, 5}, {13, 1, 4}, {6, 5, 1}, {17, 3, 2}};
    const VoxelSpacing spacings[] = {{1, 1, 1}, {0.7, 1.3, 2.1}, {1, 1, 3}};
    // Slabs of one slice and boxes of one column; sizes that do not divide the volume; the whole.
    const Split splits[] = {{1, 1, 1}, {2, 3, 2}, {4, 5, 7}, {100, 100, 100}, {3, 100, 1}};
    const int threadCounts[] = {1, 4};
    // The thread count outlives the test, so it is put back at the end for the tests that run
    // after it.
    const int saved = omp_get_max_threads();
    unsigned int seed = 1;
    for (const VolumeRes& res : sizes)
    {
        Labels labels = RandomLabels(res, seed++);
        labels[0] = Target; // at least one target voxel
        for (const VoxelSpacing& spacing : spacings)
        {
            Labels copy = Copy(labels);
            const Labels whole = GetSignedEDT(std::move(copy), Target, Report::Silent(), spacing);
            const std::vector<std::uint32_t> expected(whole.samples(), whole.samples() + whole.sampleCount());
            for (const Split& split : splits)
                for (int threads : threadCounts)
                {
                    omp_set_num_threads(threads);
                    EXPECT_EQ(Composed(labels, spacing, split.slab, split.bx, split.by), expected)
                        << res[0] << " x " << res[1] << " x " << res[2] << ", spacing " << spacing[0] << " "
                        << spacing[1] << " " << spacing[2] << ", slab " << split.slab << ", box " << split.bx << " x "
                        << split.by << ", threads " << threads;
                }
        }
    }
    omp_set_num_threads(saved);
}

// With one label everywhere no voxel has a differing neighbour, so no slab holds a seed and both
// routes must agree on the value used without a boundary. The expected samples come from
// GetSignedEDT; the diagonal is not computed here.
TEST(EDTPasses, AFilledRegionGivesMinusTheDiagonalPieceByPiece)
{
    const VolumeRes res = {4, 3, 5};
    Labels labels;
    labels.resize(res);
    for (std::size_t i = 0; i < labels.sampleCount(); i++) labels[i] = Target;
    for (const VoxelSpacing& spacing : {VoxelSpacing{1, 1, 1}, VoxelSpacing{0.5, 2, 1}})
    {
        Labels copy = Copy(labels);
        const Labels whole = GetSignedEDT(std::move(copy), Target, Report::Silent(), spacing);
        EXPECT_EQ(Composed(labels, spacing, 2, 3, 2),
                  std::vector<std::uint32_t>(whole.samples(), whole.samples() + whole.sampleCount()));
    }
}

// Any box, not only slabs: each voxel against the definition, its 26 neighbours looked up in
// the whole volume.
TEST(EDTPasses, BoxSeedsFollowTheBoundaryRuleInAnyBox)
{
    const VolumeRes res = {8, 6, 7};
    const Labels labels = RandomLabels(res, 99);
    // The boxes include the whole volume, single voxels inside and at the last corner, and one
    // that becomes the whole volume when grown by one voxel.
    const VoxelBox boxes[] = {{{0, 0, 0}, {8, 6, 7}}, {{3, 2, 1}, {1, 1, 1}}, {{2, 0, 3}, {5, 6, 4}},
                              {{7, 5, 6}, {1, 1, 1}}, {{0, 4, 0}, {8, 2, 2}}, {{1, 1, 1}, {6, 4, 5}}};
    for (const VoxelBox& box : boxes)
    {
        const std::vector<unsigned int> grown = BoxLabels(labels, GrownBox(res, box));
        std::vector<unsigned char> seeds(box.voxelCount()), inside(box.voxelCount());
        const bool found = BoxSeeds(res, box, grown.data(), Target, seeds.data(), inside.data());
        bool anyTarget = false;
        std::size_t i = 0;
        // Signed coordinates let x - 1 become -1 and fail the range test below, instead of
        // wrapping round. The index i follows the same x-fastest order as seeds and inside.
        for (int z = box.lo[2]; z < int(box.lo[2] + box.size[2]); z++)
            for (int y = box.lo[1]; y < int(box.lo[1] + box.size[1]); y++)
                for (int x = box.lo[0]; x < int(box.lo[0] + box.size[0]); x++, i++)
                {
                    const bool in = labels[At(res, x, y, z)] == Target;
                    bool differs = false;
                    for (int dz = -1; dz <= 1; dz++)
                        for (int dy = -1; dy <= 1; dy++)
                            for (int dx = -1; dx <= 1; dx++)
                            {
                                const int a = x + dx, b = y + dy, c = z + dz;
                                if (a >= 0 && b >= 0 && c >= 0 && a < int(res[0]) && b < int(res[1]) && c < int(res[2]))
                                    differs = differs || labels[At(res, a, b, c)] != Target;
                            }
                    anyTarget = anyTarget || in;
                    ASSERT_EQ(inside[i], in ? 1 : 0) << x << " " << y << " " << z;
                    ASSERT_EQ(seeds[i], in && differs ? 1 : 0) << x << " " << y << " " << z;
                }
        // The return value is about the box alone: a target voxel found only in the margin does
        // not count.
        EXPECT_EQ(found, anyTarget);
    }
}

TEST(EDTPasses, GrownBoxStopsAtTheGrid)
{
    const VolumeRes res = {8, 6, 7};
    // In x the box starts at 0 and grows only upwards, from 3 to 4. In y it grows both ways, from
    // rows 2..3 to 1..4. In z slice 6 is the last of 7, so it grows only downwards, to 5..6.
    const VoxelBox grown = GrownBox(res, VoxelBox{{0, 2, 6}, {3, 2, 1}});
    EXPECT_EQ(grown.lo, (std::array<unsigned int, 3>{0, 1, 5}));
    EXPECT_EQ(grown.size, (std::array<unsigned int, 3>{4, 4, 2}));
}

TEST(EDTPasses, PartsOutsideTheVolumeAndBadSpacingsAreRefused)
{
    const VolumeRes res = {4, 4, 4};
    std::vector<std::uint32_t> values(64);
    std::vector<unsigned char> mask(64), flags(64);
    std::vector<unsigned int> labels(6 * 6 * 6);
    // The first four calls leave the volume by position or size: columns 3 and 4 of 4, row 4 of
    // rows 0..3, five slices of four, and a box reaching x = 5.
    EXPECT_THROW(EDTColumnPass(res, {1, 1, 1}, values.data(), 3, 2, 0, 1), Exception);
    EXPECT_THROW(EDTColumnPass(res, {1, 1, 1}, values.data(), 0, 1, 4, 1), Exception);
    EXPECT_THROW(EDTSlicePasses(res, {1, 1, 1}, mask.data(), values.data(), 5), Exception);
    EXPECT_THROW(BoxSeeds(res, VoxelBox{{2, 0, 0}, {3, 1, 1}}, labels.data(), Target, mask.data(), flags.data()),
                 Exception);
    EXPECT_THROW(EDTSlicePasses(res, {1, -1, 1}, mask.data(), values.data(), 1), Exception);
    EXPECT_THROW(EDTColumnPass(res, {1, 0, 1}, values.data(), 0, 1, 0, 1), Exception);
    // The buffers hold 64 values, far fewer than a row of 40000, so the refusal has to come before
    // they are touched.
    EXPECT_THROW(EDTSlicePasses({40000, 1, 1}, {1, 1, 1}, mask.data(), values.data(), 1), Exception);
}
