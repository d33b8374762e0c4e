// GetSignedEDT (SignedLabelEDT.h) under a memory budget, for volumes larger than memory: the
// same samples, bit for bit, with the volume's working arrays in a scratch file (ScratchFile.h)
// instead of in memory.
//
// The labels come slice by slice from the caller (LabelSlices). The volume goes through twice:
//   slabs    a few whole slices at a time, read with one slice more on each side (the boundary
//            test looks at the neighbouring slices), give their seeds and region flags and the
//            x and y passes (EDTPasses.h); the pass values and the flags go to the scratch file;
//   blocks   boxes of whole columns (whole rows of the volume when one row's columns fit) are
//            read back, take the z pass and the signs, and go back in place as float bits.
// The result is then read from the scratch file run by run (OutOfCoreResult, a SampleSource for
// WriteGrid), which holds 4 bytes a voxel of it and 1 byte a voxel of flags, on the disk.
//
// The budget covers every array that grows with the volume: the slab's labels, seeds, flags and
// values, the block's values and flags, the engine's per-worker tables, the result's run buffer
// and what the caller's LabelSlices says it holds. A reserve of 5 % of the budget, at most
// 64 MiB, is left for the rest of the process (code, libraries, stacks). A budget that cannot
// hold one slice's slab or one column's block is refused before any work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "lib/core/Report.h"
#include "lib/distance/EDTPasses.h"
#include "lib/grid/SampleArea.h"
#include "lib/grid/SampleSource.h"

namespace Quor
{
    class ScratchFile;

    // Where the labels come from, in slice order.
    class LabelSlices
    {
    public:
        virtual ~LabelSlices() = default;
        // The labels of slices [first, first + count), n0 * n1 * count values, x fastest.
        // Throws what the reading throws.
        virtual void read(unsigned int first, unsigned int count, unsigned int* out) = 0;
        // Bytes the reader holds while slices are being read (its buffers, or a volume it holds
        // whole): counted in the budget of the slabs.
        virtual std::uint64_t heldBytes() const = 0;
        // Called once the last slice has been read; a reader that holds a volume lets it go.
        virtual void release() {}
    };

    struct OutOfCorePlan
    {
        unsigned int slabSlices = 0;         // slices of a slab
        unsigned int blockX = 0, blockY = 0; // columns of a block along x and y
        std::uint64_t scratchBytes = 0;      // 5 bytes a voxel
    };

    // Whether a run whose peak is `peakBytes` (6 bytes a voxel for GetSignedEDT, and what the
    // input holds) fits in the budget's share for the arrays.
    bool FitsInMemoryBudget(std::uint64_t peakBytes, std::uint64_t memoryBytes);

    // The slabs and blocks that `memoryBytes` allows for this volume, with `readerBytes` held by
    // the reader during the slabs. Throws when the budget cannot hold one slab of one slice or
    // one block of one column, saying how much would.
    OutOfCorePlan PlanOutOfCore(const VolumeRes& res, std::uint64_t memoryBytes, std::uint64_t readerBytes);

    // The result in the scratch file: WriteGrid's source, the samples of GetSignedEDT's floats.
    class OutOfCoreResult final : public SampleSource
    {
    public:
        OutOfCoreResult(std::unique_ptr<ScratchFile> file, std::size_t count);
        ~OutOfCoreResult() override;
        const float* run(std::size_t first, std::size_t count) override;

    private:
        std::unique_ptr<ScratchFile> _file;
        std::unique_ptr<float[]> _run;
    };

    struct OutOfCoreOptions
    {
        std::uint64_t memoryBytes = 0; // the budget
        std::string scratchFolder;     // where the scratch file is made (empty: the current folder)
    };

    // The signed distances of the label volume of `res` that `input` reads, as GetSignedEDT gives
    // them for (`target`, `spacing`), and what it refuses it refuses (checked before the
    // scratch file is made, except a volume without the target, found once every slab is
    // read). Reports the main stages "Slabs (seeds, x and y passes): " and "Blocks (z pass,
    // signs): ", with progress, and the plan as a note.
    std::unique_ptr<OutOfCoreResult> GetSignedEDTOutOfCore(const VolumeRes& res, LabelSlices& input,
                                                           unsigned int target, const VoxelSpacing& spacing,
                                                           const OutOfCoreOptions& options,
                                                           Report& report = Report::Silent());

    // The same into the caller's `area` (an output file's own samples: SampleAreaFile.h), the
    // result's bits there as the area's byte order asks; only the region's flags, 1 byte a
    // voxel, go to the scratch file, and the area serves as the working memory of the passes.
    void GetSignedEDTOutOfCore(const VolumeRes& res, LabelSlices& input, unsigned int target,
                               const VoxelSpacing& spacing, const OutOfCoreOptions& options, SampleArea& area,
                               Report& report = Report::Silent());
} // namespace Quor
