/*
 * Computes signed distances to a target label in a volume that need not fit in memory, holding one
 * slab or one block of it at a time. A plan first turns the memory budget into a slab thickness
 * and a block footprint. The slab phase then stores x and y pass values and a flag byte per voxel,
 * and the block phase reads both back as whole z columns, finishes the distances and writes them
 * over the values. The slabs must all be done first, since a column needs its value from every
 * slice. The two entry points differ in where the values live: a scratch file that becomes the
 * result, or the caller's area.
 */
#include "lib/distance/OutOfCoreSignedEDT.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/core/ParallelErrors.h"
#include "lib/core/PhysicalMemory.h"
#include "lib/core/Timer.h"
#include "lib/grid/ScratchFile.h"

namespace Quor
{
    namespace
    {
        const char* const Function = "Quor::GetSignedEDTOutOfCore";
        constexpr std::uint64_t MiB = std::uint64_t(1) << 20;
        // Bytes of an envelope entry of a line (SpacedEDT's, the larger), for BlockLines lines.
        constexpr std::uint64_t EnvelopeBytes = 16 * 16;
        // What the writing takes beside the result's run buffer: the byte swap of big-endian
        // samples, zlib's state.
        constexpr std::uint64_t WritingBytes = SampleSource::RunSamples * sizeof(float) + MiB;

        // A twentieth of the budget until that reaches 64 MiB, at a budget of 1280 MiB, and
        // constant from there on. It never exceeds the budget, so subtracting it cannot wrap.
        std::uint64_t Reserve(std::uint64_t budget) { return std::min(64 * MiB, budget / 20); }

        // The smallest budget whose share for the arrays holds `need` bytes.
        std::uint64_t BudgetFor(std::uint64_t need)
        {
            // Solves x - x / 20 >= need: x is need * 20 / 19, and the 1 makes up for the integer
            // divisions. A need of 100 gives 106, of which 5 are reserved and 101 remain.
            const std::uint64_t small = need + need / 19 + 1;
            return small / 20 < 64 * MiB ? small : need + 64 * MiB;
        }

        // The workers that will run: the engine's tables of the others are allocated but never
        // touched, so they take no memory.
        std::uint64_t Workers() { return static_cast<std::uint64_t>(std::max(omp_get_max_threads(), 1)); }

        template <typename T>
        std::unique_ptr<T[]> Uninitialised(std::uint64_t count)
        {
            // Plain new leaves the numbers unset, where make_unique would zero them and so touch
            // every page. Whoever takes such an array must write an element before reading it.
            return std::unique_ptr<T[]>(new T[static_cast<std::size_t>(count)]);
        }

        // The values at the start of a scratch file, 4 bytes a voxel.
        class ScratchValues final : public SampleArea
        {
        public:
            explicit ScratchValues(ScratchFile& file) : _file(file) {}
            void read(std::uint64_t first, std::uint32_t* out, std::size_t count) override
            {
                _file.read(first * sizeof(std::uint32_t), out, count * sizeof(std::uint32_t));
            }
            void write(std::uint64_t first, const std::uint32_t* values, std::size_t count) override
            {
                _file.write(first * sizeof(std::uint32_t), values, count * sizeof(std::uint32_t));
            }

        private:
            // Borrowed, so the file must outlive this object.
            ScratchFile& _file;
        };

        // `write(k)` for the slices k of a slab, shared among the workers: a copy into the page
        // cache runs at the speed of one core's memory bandwidth.
        template <typename Write>
        void EachSlice(std::uint64_t slices, const Write& write)
        {
            // An exception may not leave an OpenMP region, so each call runs under the guard and a
            // failure is thrown again on the calling thread once the loop has ended. The slices
            // are written from several threads at once, so `write` must touch only what belongs to
            // its own k.
            ParallelErrors errors;
            const std::int64_t n = static_cast<std::int64_t>(slices);
#pragma omp parallel for schedule(static)
            for (std::int64_t k = 0; k < n; k++) errors.guard([&] { write(std::uint64_t(k)); });
            errors.rethrow();
        }

        // The scratch size is passed apart from the plan because a run into the caller's area puts
        // only the flags in the file, less than plan.scratchBytes.
        std::string PlanNote(const OutOfCorePlan& plan, std::uint64_t scratchBytes)
        {
            return "Out of core: slabs of " + std::to_string(plan.slabSlices) + " slices, blocks of " +
                   std::to_string(plan.blockX) + " x " + std::to_string(plan.blockY) + " columns, a scratch file of " +
                   ByteSizeText(scratchBytes);
        }

        // Both passes over the volume: the values in `area`, the flags in `flags` from byte
        // `flagsAt` on. The plan was checked.
        void RunPasses(const VolumeRes& res, const OutOfCorePlan& plan, LabelSlices& input, unsigned int target,
                       const VoxelSpacing& spacing, SampleArea& area, ScratchFile& flagFile, std::uint64_t flagsAt,
                       Report& report);
    } // namespace

    bool FitsInMemoryBudget(std::uint64_t peakBytes, std::uint64_t memoryBytes)
    {
        return peakBytes <= memoryBytes - Reserve(memoryBytes);
    }

    OutOfCorePlan PlanOutOfCore(const VolumeRes& res, std::uint64_t memoryBytes, std::uint64_t readerBytes)
    {
        const std::uint64_t n0 = res[0], n1 = res[1], n2 = res[2];
        const std::uint64_t plane = n0 * n1;
        const std::uint64_t budget = memoryBytes - Reserve(memoryBytes);
        const std::uint64_t workers = Workers();
        const std::string limit = ByteSizeText(memoryBytes);
        OutOfCorePlan plan;
        plan.scratchBytes = GridBytes(n0, n1, n2, 5);
        // An empty volume gets a plan with zero slabs and blocks. Callers must refuse it before
        // running the passes, which step and divide by these sizes.
        if (plane == 0 || n2 == 0) return plan;

        // A slab of c slices: its labels with a slice on each side (4 bytes a voxel), seeds and
        // flags (1 byte each) and the pass values (4 bytes); the y pass's and the boundary
        // test's tables per worker.
        const std::uint64_t slabFixed =
            8 * plane + workers * (n1 * EnvelopeBytes + 4 * (n0 + 2)) + 8 * n1 + readerBytes;
        // 4 bytes of label, 1 of seed, 1 of flag and 4 of pass value. The two neighbour slices
        // hold labels only, which is the 8 * plane of the fixed part.
        const std::uint64_t perSlice = 10 * plane;
        // Passing this check is what keeps the subtraction below from wrapping and makes the slab
        // at least one slice thick. The writing of the result comes later but has to fit the same
        // budget, so it is checked here too.
        if (budget < slabFixed + perSlice || budget < WritingBytes)
            QUOR_ERROR(Function, "A memory budget of ", limit, " cannot hold one slab of the x and y passes (one slice",
                       " of ", n0, " x ", n1, " voxels with its neighbours and tables",
                       readerBytes ? " beside what the input holds" : "", "): give at least ",
                       ByteSizeText(BudgetFor(std::max(slabFixed + perSlice, WritingBytes))));
        // With slices of 1000 x 1000 voxels a slice costs 10,000,000 bytes, so 55,000,000 bytes
        // beyond the fixed part give slabs of 5 slices.
        plan.slabSlices = static_cast<unsigned int>(std::min(n2, (budget - slabFixed) / perSlice));

        // A block of columns: their values and flags (5 bytes a voxel) and the z pass's tables.
        const std::uint64_t blockFixed = workers * n2 * EnvelopeBytes + 8 * n2;
        // The reader's bytes are not counted here, because the input is told to release them
        // before the first block is allocated.
        const std::uint64_t perColumn = 5 * n2;
        if (budget < blockFixed + perColumn)
            QUOR_ERROR(Function, "A memory budget of ", limit, " cannot hold one column of the z pass (", n2,
                       " voxels with its tables): give at least ", ByteSizeText(BudgetFor(blockFixed + perColumn)));
        const std::uint64_t columns = (budget - blockFixed) / perColumn;
        // Whole rows are preferred since they are contiguous in storage. For n0 = 512, room for
        // 2000 columns gives blocks of 512 x 3, while room for 300 gives 300 x 1, so each row is
        // cut into pieces of 300 and 212.
        if (columns >= n0)
        {
            plan.blockX = res[0];
            plan.blockY = static_cast<unsigned int>(std::min(n1, columns / n0));
        }
        else
        {
            plan.blockX = static_cast<unsigned int>(columns);
            plan.blockY = 1;
        }
        return plan;
    }

    OutOfCoreResult::OutOfCoreResult(std::unique_ptr<ScratchFile> file, std::size_t count)
        : _file(std::move(file)), _run(new float[std::min(count, RunSamples)])
    {
    }

    // Defined here because the header only declares ScratchFile, and destroying the unique_ptr
    // needs the complete type.
    OutOfCoreResult::~OutOfCoreResult() = default;

    // Every call fills the same buffer, so the returned pointer holds its samples only until the
    // next call. `count` may not exceed RunSamples, nor the volume's sample count when that is
    // smaller.
    const float* OutOfCoreResult::run(std::size_t first, std::size_t count)
    {
        _file->read(std::uint64_t(first) * sizeof(float), _run.get(), count * sizeof(float));
        return _run.get();
    }

    std::unique_ptr<OutOfCoreResult> GetSignedEDTOutOfCore(const VolumeRes& res, LabelSlices& input,
                                                           unsigned int target, const VoxelSpacing& spacing,
                                                           const OutOfCoreOptions& options, Report& report)
    {
        CheckEDTVolume(res, spacing);
        const OutOfCorePlan plan = PlanOutOfCore(res, options.memoryBytes, input.heldBytes());
        const std::uint64_t count = std::uint64_t(res[0]) * res[1] * res[2];
        // Also keeps the empty plan away from the passes; a volume without voxels is reported just
        // like one that lacks the target.
        if (count == 0) QUOR_ERROR("GetSignedEDT", "Could not find voxel with target id");
        report.note(PlanNote(plan, plan.scratchBytes));
        // One file serves both kinds of data: for 1000 voxels the values take bytes 0 to 3999 and
        // the flags 4000 to 4999.
        auto file = std::make_unique<ScratchFile>(options.scratchFolder, plan.scratchBytes);
        ScratchValues values(*file);
        // The pass values, then the result, at 4 bytes a voxel; the region's flags after them.
        RunPasses(res, plan, input, target, spacing, values, *file, 4 * count, report);
        // By now the value part holds float bits, so the file itself is handed over as the result
        // and nothing is copied. The flags stay behind the samples, unread.
        return std::make_unique<OutOfCoreResult>(std::move(file), static_cast<std::size_t>(count));
    }

    // The area must give back the values written to it, since the block phase reads what the slab
    // phase stored there. It holds usable distances only after this returns; an error midway
    // leaves pass values in it.
    void GetSignedEDTOutOfCore(const VolumeRes& res, LabelSlices& input, unsigned int target,
                               const VoxelSpacing& spacing, const OutOfCoreOptions& options, SampleArea& area,
                               Report& report)
    {
        CheckEDTVolume(res, spacing);
        const OutOfCorePlan plan = PlanOutOfCore(res, options.memoryBytes, input.heldBytes());
        const std::uint64_t count = std::uint64_t(res[0]) * res[1] * res[2];
        if (count == 0) QUOR_ERROR("GetSignedEDT", "Could not find voxel with target id");
        report.note(PlanNote(plan, count));
        ScratchFile flags(options.scratchFolder, count);
        RunPasses(res, plan, input, target, spacing, area, flags, 0, report);
    }

    namespace
    {
        void RunPasses(const VolumeRes& res, const OutOfCorePlan& plan, LabelSlices& input, unsigned int target,
                       const VoxelSpacing& spacing, SampleArea& area, ScratchFile& flagFile, std::uint64_t flagsAt,
                       Report& report)
        {
            const std::uint64_t n0 = res[0], n1 = res[1], n2 = res[2];
            const std::uint64_t plane = n0 * n1;
            double t = Time();
            bool found = false;
            {
                // This scope frees the slab arrays before the block arrays are allocated; the plan
                // gives each phase the full budget on that ground.
                const std::uint64_t c = plan.slabSlices;
                auto labels = Uninitialised<unsigned int>((c + 2) * plane);
                auto seeds = Uninitialised<unsigned char>(c * plane);
                auto inside = Uninitialised<unsigned char>(c * plane);
                auto values = Uninitialised<std::uint32_t>(c * plane);
                // The slices the labels' array holds from its start: [have, haveEnd).
                std::uint64_t have = 0, haveEnd = 0;
                const auto progress = report.progress("Slabs", n2);
                for (std::uint64_t z0 = 0; z0 < n2; z0 += c)
                {
                    const unsigned int slices = static_cast<unsigned int>(std::min(c, n2 - z0));
                    const VoxelBox box{{0, 0, static_cast<unsigned int>(z0)}, {res[0], res[1], slices}};
                    const VoxelBox grown = GrownBox(res, box);
                    // With slabs of 4 in a volume of 10 slices, the second slab covers 4 to 7 and
                    // needs labels [3, 9). The array holds [0, 5), so slices 3 and 4 are kept and
                    // only 5 to 8 are read. The input is thus asked for each slice once, in
                    // ascending order.
                    const std::uint64_t from = grown.lo[2], to = from + grown.size[2];
                    // The slices of the last slab that this one needs again move to the front.
                    const std::uint64_t kept = haveEnd > from ? haveEnd - from : 0;
                    // The ranges can overlap, as with slabs of one slice, where two of the three
                    // slices held move down by one; hence memmove.
                    if (kept)
                        std::memmove(labels.get(), labels.get() + (from - have) * plane,
                                     kept * plane * sizeof(unsigned int));
                    input.read(static_cast<unsigned int>(from + kept), static_cast<unsigned int>(to - from - kept),
                               labels.get() + kept * plane);
                    have = from, haveEnd = to;
                    // The call stands left of the || so that it runs for every slab. With `found`
                    // first, the seeds and flags would no longer be computed once the target had
                    // been met.
                    found = BoxSeeds(res, box, labels.get(), target, seeds.get(), inside.get()) || found;
                    EachSlice(slices, [&](std::uint64_t k)
                              { flagFile.write(flagsAt + (z0 + k) * plane, inside.get() + k * plane, plane); });
                    EDTSlicePasses(res, spacing, seeds.get(), values.get(), slices);
                    EachSlice(slices,
                              [&](std::uint64_t k) { area.write((z0 + k) * plane, values.get() + k * plane, plane); });
                    progress->advance(slices);
                }
            }
            // Nothing reads labels after this point, and the block budget counts on the reader's
            // memory being gone.
            input.release();
            // Absence is certain only after the last slab, and without a single seed the z pass
            // would have no distance to give.
            if (!found) QUOR_ERROR("GetSignedEDT", "Could not find voxel with target id");
            report.stage("Slabs (seeds, x and y passes): ", Time() - t, StageLevel::Main);

            t = Time();
            {
                const std::uint64_t nx = plan.blockX, ny = plan.blockY;
                // Sized for a full block and reused. Blocks at the far edges are smaller and pack
                // their voxels at the front, with a stride of their own bplane.
                auto values = Uninitialised<std::uint32_t>(nx * ny * n2);
                auto flags = Uninitialised<unsigned char>(nx * ny * n2);
                const std::uint64_t blocks = ((n0 + nx - 1) / nx) * ((n1 + ny - 1) / ny);
                const auto progress = report.progress("Blocks", blocks);
                for (std::uint64_t y0 = 0; y0 < n1; y0 += ny)
                    for (std::uint64_t x0 = 0; x0 < n0; x0 += nx)
                    {
                        const std::uint64_t bx = std::min(nx, n0 - x0), by = std::min(ny, n1 - y0);
                        const std::uint64_t bplane = bx * by;
                        // Whole rows lie one after another in the file: one read a slice.
                        const std::uint64_t runs = bx == n0 ? 1 : by, run = bx == n0 ? bplane : bx;
                        // Copies the block between storage and the packed arrays, one z slice per
                        // iteration. Slices touch disjoint ranges, but the area and the flag file
                        // are called from several threads at once. Flags are only read: their
                        // signs end up in the values.
                        const auto move = [&](bool back)
                        {
                            ParallelErrors errors;
                            const std::int64_t slices = static_cast<std::int64_t>(n2);
#pragma omp parallel for schedule(static)
                            for (std::int64_t z = 0; z < slices; z++)
                                errors.guard(
                                    [&]
                                    {
                                        for (std::uint64_t r = 0; r < runs; r++)
                                        {
                                            // The linear index in the whole volume, x fastest. For
                                            // n0 = 10, n1 = 8, x0 = 4, y0 = 2, z = 3 and r = 1 it
                                            // is (24 + 2 + 1) * 10 + 4 = 274.
                                            const std::uint64_t at = (std::uint64_t(z) * n1 + y0 + r) * n0 + x0;
                                            std::uint32_t* v = values.get() + std::uint64_t(z) * bplane + r * run;
                                            if (back)
                                                area.write(at, v, run);
                                            else
                                            {
                                                area.read(at, v, run);
                                                flagFile.read(flagsAt + at,
                                                              flags.get() + std::uint64_t(z) * bplane + r * run, run);
                                            }
                                        }
                                    });
                            errors.rethrow();
                        };
                        move(false);
                        // The pass works on the packed box, so it is told where the box lies in
                        // the volume and how wide it is. The signs come after it, once the
                        // distances are final.
                        EDTColumnPass(res, spacing, values.get(), static_cast<std::uint32_t>(x0),
                                      static_cast<std::uint32_t>(bx), static_cast<std::uint32_t>(y0),
                                      static_cast<std::uint32_t>(by));
                        SignBox(res, spacing, values.get(), flags.get(), bplane * n2);
                        // Only the final samples take the area's byte order; the pass values were
                        // stored and read back in the machine's own. Swapping must therefore come
                        // after the signs and just before the write. The float 1.0, 0x3F800000,
                        // becomes 0x0000803F.
                        if (area.bigEndian() != (std::endian::native == std::endian::big))
                        {
                            const std::int64_t n = static_cast<std::int64_t>(bplane * n2);
                            std::uint32_t* v = values.get();
#pragma omp parallel for schedule(static)
                            for (std::int64_t i = 0; i < n; i++) v[i] = __builtin_bswap32(v[i]);
                        }
                        // Overwriting in place is sound because blocks share no column, so no
                        // later block reads these voxels again.
                        move(true);
                        progress->advance();
                    }
            }
            report.stage("Blocks (z pass, signs): ", Time() - t, StageLevel::Main);
        }
    } // namespace
} // namespace Quor
