/*
 * Checks the signed distance transform that works within a memory budget against the one that
 * holds the whole volume, bit for bit. BallLabels makes a volume, ArraySlices hands it out by
 * slices and logs the requests, and BudgetForSlabs searches for a budget that forces the work to
 * be split. ReadAll and InMemory turn both results into vectors of 32-bit words, so that the
 * comparison sees the sign of a zero too. The other tests cover refusals: budgets too small, a
 * volume without the target and a reader that throws.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/distance/OutOfCoreSignedEDT.h"
#include "lib/distance/SignedLabelEDT.h"
#include "tests/support/TestFiles.h"

using namespace Quor;

namespace
{
    using Labels = RegularGrid<unsigned int, 3>;
    constexpr unsigned int Target = 7;

    // Two balls of the target and a scatter of single voxels of it and of a third label.
    Labels BallLabels(const VolumeRes& r, unsigned int seed)
    {
        // The standard fixes the output of mt19937 for a given seed, so the scatter is the same on
        // every platform and a failure can be repeated.
        std::mt19937 random(seed);
        Labels labels;
        labels.resize(r);
        for (unsigned int z = 0; z < r[2]; z++)
            for (unsigned int y = 0; y < r[1]; y++)
                for (unsigned int x = 0; x < r[0]; x++)
                {
                    const double dx = x - 0.4 * r[0], dy = y - 0.5 * r[1], dz1 = z - 0.3 * r[2], dz2 = z - 0.7 * r[2];
                    // The radius follows the width alone: for 40 x 30 x 300 it is the root of 160,
                    // about 12.6 voxels, with centres at z = 90 and z = 210, so the balls stay
                    // apart.
                    const double radius2 = 0.1 * r[0] * r[0];
                    unsigned int label =
                        dx * dx + dy * dy + dz1 * dz1 < radius2 || dx * dx + dy * dy + dz2 * dz2 < radius2 ? Target : 0;
                    if (random() % 50 == 0) label = random() % 2 ? Target : 3;
                    labels(x, y, z) = label;
                }
        return labels;
    }

    // Slices from an array in memory, counting what was asked for.
    struct ArraySlices final : LabelSlices
    {
        // Held by reference, so the volume must outlive this reader.
        const Labels& labels;
        std::vector<unsigned int> reads; // slices read, in order
        bool released = false;

        explicit ArraySlices(const Labels& l) : labels(l) {}
        void read(unsigned int first, unsigned int count, unsigned int* out) override
        {
            const std::size_t plane = std::size_t(labels.res[0]) * labels.res[1];
            // Slices lie one after the other in memory, so a run of them is a single copy from
            // first * plane on.
            std::memcpy(out, labels.samples() + first * plane, count * plane * sizeof(unsigned int));
            for (unsigned int z = first; z < first + count; z++) reads.push_back(z);
        }
        std::uint64_t heldBytes() const override { return 0; }
        void release() override { released = true; }
    };

    std::vector<std::uint32_t> InMemory(const Labels& labels, const VoxelSpacing& spacing)
    {
        // GetSignedEDT is given its volume by move, so it gets a copy and the caller's labels stay
        // usable for the next run.
        Labels copy;
        copy.resize(labels.res);
        std::memcpy(copy.samples(), labels.samples(), labels.sampleCount() * sizeof(unsigned int));
        const Labels result = GetSignedEDT(std::move(copy), Target, Report::Silent(), spacing);
        return std::vector<std::uint32_t>(result.samples(), result.samples() + result.sampleCount());
    }

    std::vector<std::uint32_t> ReadAll(SampleSource& source, std::size_t count)
    {
        std::vector<std::uint32_t> out(count);
        for (std::size_t first = 0; first < count; first += SampleSource::RunSamples)
        {
            // The last run is cut to what is left: if runs had 4 samples, a count of 10 would be
            // read as 4, 4 and 2.
            const std::size_t n = std::min(SampleSource::RunSamples, count - first);
            std::memcpy(out.data() + first, source.run(first, n), n * sizeof(float));
        }
        return out;
    }

    // The budget whose plan has slabs of about `slices` slices.
    std::uint64_t BudgetForSlabs(const VolumeRes& r, unsigned int slices)
    {
        std::uint64_t budget = 1 << 20;
        while (true)
        {
            try
            {
                // A budget too small for a plan makes PlanOutOfCore throw, which counts as a miss
                // here. The loop has no other way out, so the slab size asked for must be one that
                // the planner can reach.
                if (PlanOutOfCore(r, budget, 0).slabSlices >= slices) return budget;
            }
            catch (const Exception&)
            {
            }
            // The first step goes from 1048576 to 1114112 bytes. Small steps keep the result close
            // to the first budget that is large enough; a far larger one might hold the volume in
            // one slab.
            budget += budget / 16;
        }
    }
} // namespace

TEST(OutOfCoreSignedEDT, GivesGetSignedEDTsBytesOverSeveralSlabsAndBlocks)
{
    const VolumeRes sizes[] = {{40, 30, 300}, {17, 60, 257}};
    const VoxelSpacing spacings[] = {{1, 1, 1}, {0.7, 1.2, 2.5}};
    const int saved = omp_get_max_threads();
    QuorTest::TempDir dir;
    unsigned int seed = 3;
    for (const VolumeRes& res : sizes)
    {
        const Labels labels = BallLabels(res, seed++);
        for (unsigned int slices : {1u, 7u, 64u})
        {
            OutOfCoreOptions options;
            options.memoryBytes = BudgetForSlabs(res, slices);
            options.scratchFolder = dir.path();
            const OutOfCorePlan plan = PlanOutOfCore(res, options.memoryBytes, 0);
            // With one slab or one block the run would not test the seams between them, so the
            // plan must split the volume both in depth and across the slice.
            ASSERT_LT(plan.slabSlices, res[2]);
            ASSERT_LT(std::uint64_t(plan.blockX) * plan.blockY, std::uint64_t(res[0]) * res[1]);
            for (const VoxelSpacing& spacing : spacings)
                for (int threads : {1, 4})
                {
                    omp_set_num_threads(threads);
                    ArraySlices input(labels);
                    const auto result = GetSignedEDTOutOfCore(res, input, Target, spacing, options);
                    EXPECT_EQ(ReadAll(*result, labels.sampleCount()), InMemory(labels, spacing))
                        << res[0] << " x " << res[1] << " x " << res[2] << ", slabs of " << plan.slabSlices
                        << ", blocks of " << plan.blockX << " x " << plan.blockY << ", spacing " << spacing[0]
                        << ", threads " << threads;
                    // Each slice is read once, but for the one on each side of a slab, kept.
                    std::vector<unsigned int> once(res[2]);
                    // Comparing with 0, 1, 2 and so on catches a slice read twice, left out or out
                    // of turn.
                    for (unsigned int z = 0; z < res[2]; z++) once[z] = z;
                    EXPECT_EQ(input.reads, once);
                    EXPECT_TRUE(input.released);
                }
        }
    }
    omp_set_num_threads(saved);
    // The scratch files had no names.
    EXPECT_TRUE(QuorTest::FileNames(dir.path()).empty());
}

TEST(OutOfCoreSignedEDT, ABudgetTooSmallIsRefusedSayingWhatWouldDo)
{
    const VolumeRes res = {300, 200, 100};
    try
    {
        // One slice is 300 * 200 labels of 4 bytes, 240000 bytes, which is already more than this
        // budget.
        PlanOutOfCore(res, 100000, 0);
        FAIL() << "no error";
    }
    catch (const Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("cannot hold one slab"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("give at least"), std::string::npos) << e.what();
    }
    // A slab fits but not one column of a very deep volume.
    try
    {
        PlanOutOfCore({4, 4, 30000}, 4 << 20, 0);
        FAIL() << "no error";
    }
    catch (const Exception& e)
    {
        EXPECT_NE(std::string(e.what()).find("cannot hold one column"), std::string::npos) << e.what();
    }
}

TEST(OutOfCoreSignedEDT, AVolumeWithoutTheTargetIsRefusedAndTheReadingsErrorsGoThrough)
{
    const VolumeRes res = {20, 20, 100};
    Labels labels = BallLabels(res, 5);
    // Relabelling leaves only 0, 1 and 3 in the volume, so no voxel can serve as a boundary.
    for (std::size_t i = 0; i < labels.sampleCount(); i++)
        if (labels[i] == Target) labels[i] = 1;
    QuorTest::TempDir dir;
    OutOfCoreOptions options;
    options.memoryBytes = BudgetForSlabs(res, 10);
    options.scratchFolder = dir.path();
    ArraySlices input(labels);
    EXPECT_THROW(GetSignedEDTOutOfCore(res, input, Target, {1, 1, 1}, options), Exception);

    struct FailingSlices final : LabelSlices
    {
        void read(unsigned int first, unsigned int count, unsigned int* out) override
        {
            // A read that ends with slice 49 succeeds and one that reaches slice 50 throws. The
            // 400 below is the 20 x 20 voxels of one slice.
            if (first + count > 50) throw std::runtime_error("slice reading failed");
            std::fill(out, out + count * 400, Target);
        }
        std::uint64_t heldBytes() const override { return 0; }
    } failing;
    EXPECT_THROW(GetSignedEDTOutOfCore(res, failing, Target, {1, 1, 1}, options), std::runtime_error);
    EXPECT_TRUE(QuorTest::FileNames(dir.path()).empty());

    options.scratchFolder = dir.file("no such folder");
    EXPECT_THROW(GetSignedEDTOutOfCore(res, input, Target, {1, 1, 1}, options), Exception);
}
