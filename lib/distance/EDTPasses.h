// GetSignedEDT (SignedLabelEDT.h) taken apart into pieces that work on parts of the volume, so
// that a caller can hold only a part at a time (slicesdf under a memory budget) or hand the parts
// to other processes.
//
// The volume of fullRes = (n0, n1, n2) voxels is never held here. The pieces, in order:
//   1. BoxSeeds: the boundary seeds and the region's flags of a box of the volume, from the box's
//      labels grown by one voxel on each side where the grid goes on (GrownBox).
//   2. EDTSlicePasses: the x and y passes of whole slices (every voxel of a slice depends only on
//      the seeds of its slice), from the slices' seeds.
//   3. EDTColumnPass: the z pass of a box of whole columns (every column depends only on itself),
//      in place.
//   4. SignBox: the float bits of the signed distances from the z pass's values and the flags.
// Composed over any slabs and any column boxes, the pieces give GetSignedEDT's samples bit for
// bit, whatever the number of workers: the engine is the same (spacing exactly 1 1 1 takes
// SquaredEDT's passes, any other SpacedEDT's), and so are its lines.
//
// The uint32 values between the passes are the engine's own and mean nothing to the caller:
// SquaredEDT's squared distances, or SpacedEDT's packed nearest seeds. They depend on fullRes
// (the far value), so every piece is told the whole volume's resolution. Each piece checks its
// arguments (sides up to MaxEDTSide, a spacing SpacedEDT accepts, a part inside the volume) and
// throws before any work. The loops run on the OpenMP workers; what a progress meter throws on a
// worker is thrown to the caller once the piece is over. The pieces report progress, no stages.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "lib/core/Report.h"

namespace Quor
{
    using VolumeRes = std::array<unsigned int, 3>;
    using VoxelSpacing = std::array<double, 3>;

    // Whether `spacing` takes SquaredEDT's integer passes (exactly 1 1 1) rather than SpacedEDT's.
    bool UsesSquaredEngine(const VoxelSpacing& spacing);

    // Throws what the engine of `spacing` throws for this volume before any work.
    void CheckEDTVolume(const VolumeRes& fullRes, const VoxelSpacing& spacing);

    // A box of voxels: x in [lo[0], lo[0] + size[0]), and so on.
    struct VoxelBox
    {
        std::array<unsigned int, 3> lo{0, 0, 0}, size{0, 0, 0};

        std::size_t voxelCount() const { return std::size_t(size[0]) * size[1] * size[2]; }
    };

    // The box grown by one voxel on each side where the grid goes on: the labels BoxSeeds needs.
    VoxelBox GrownBox(const VolumeRes& fullRes, const VoxelBox& box);

    // The boundary seeds of the target label in `box` (a target voxel with one of its 26
    // neighbours inside the grid of another label) and the region's flags (1 at target voxels),
    // one byte a voxel of the box each, x fastest. `labels` holds the labels of GrownBox(fullRes,
    // box), x fastest. Returns whether the box holds a target voxel. Progress counts slices of
    // the box on "Boundary seeds".
    bool BoxSeeds(const VolumeRes& fullRes, const VoxelBox& box, const unsigned int* labels, unsigned int target,
                  unsigned char* seeds, unsigned char* inside, Report& report = Report::Silent());

    // The x and y passes of `count` whole slices: `mask` and `out` hold n0 * n1 * count samples,
    // x fastest (a nonzero byte of the mask marks a seed). Which slices they are does not matter.
    // Progress counts slices on "Initial propagation".
    void EDTSlicePasses(const VolumeRes& fullRes, const VoxelSpacing& spacing, const unsigned char* mask,
                        std::uint32_t* out, std::uint32_t count, Report& report = Report::Silent());

    // The z pass, in place, over the whole columns x in [x0, x0 + nx), y in [y0, y0 + ny), z in
    // [0, n2): `block` holds EDTSlicePasses' values there at block[(z * ny + y) * nx + x] (box
    // coordinates) and gets the whole-volume engine's result there: SquaredEDT's squared
    // distances, or SpacedEDT's float bits. Progress counts blocks of lines on "Remaining
    // propagation".
    void EDTColumnPass(const VolumeRes& fullRes, const VoxelSpacing& spacing, std::uint32_t* block, std::uint32_t x0,
                       std::uint32_t nx, std::uint32_t y0, std::uint32_t ny, Report& report = Report::Silent());

    // The signed distances of `count` samples in place: `values` holds EDTColumnPass's result and
    // `inside` the region's flags of the same voxels (in any order, the same for both); each value
    // becomes the bits of GetSignedEDT's float there.
    void SignBox(const VolumeRes& fullRes, const VoxelSpacing& spacing, std::uint32_t* values,
                 const unsigned char* inside, std::size_t count);

    // The engines' own pieces, appended to their files (SquaredEDT.cpp, SpacedEDT.cpp,
    // SignedLabelEDT.cpp); the functions above check the arguments and pick among them.
    namespace EDTPieces
    {
        void SquaredSlicePasses(const VolumeRes& fullRes, const unsigned char* mask, std::uint32_t* out,
                                std::uint32_t count, Report& report);
        void SquaredColumnPass(const VolumeRes& fullRes, std::uint32_t* block, std::uint32_t nx, std::uint32_t ny,
                               Report& report);
        void CheckSpacedVolume(const VolumeRes& fullRes, const VoxelSpacing& spacing);
        void SpacedSlicePasses(const VolumeRes& fullRes, const VoxelSpacing& spacing, const unsigned char* mask,
                               std::uint32_t* out, std::uint32_t count, Report& report);
        void SpacedColumnPass(const VolumeRes& fullRes, const VoxelSpacing& spacing, std::uint32_t* block,
                              std::uint32_t x0, std::uint32_t nx, std::uint32_t y0, std::uint32_t ny, Report& report);
        bool LabelBoxSeeds(const VolumeRes& fullRes, const VoxelBox& box, const unsigned int* labels,
                           unsigned int target, unsigned char* seeds, unsigned char* inside, Report& report);
        void SignSquared(const VolumeRes& fullRes, std::uint32_t* values, const unsigned char* inside,
                         std::size_t count);
        void SignSpaced(std::uint32_t* values, const unsigned char* inside, std::size_t count);
    } // namespace EDTPieces
} // namespace Quor
