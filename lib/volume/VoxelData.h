// Reading a volume's voxel bytes, raw or gzip-compressed, into a grid of their type.
//
// The bytes the header declares are checked against what the file holds before the grid is
// allocated: a raw file's size, or the length of the decompressed stream (decompressed once to
// count it, without keeping it). Errors are one-line "[ERROR] <reader>: <file>: <what>" texts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "lib/volume/Volume.h"

namespace Quor
{
    struct VoxelSource
    {
        std::string path;
        std::uint64_t fileOffset = 0; // where the data (or its gzip stream) starts in the file
        bool gzip = false;
        std::uint64_t skip = 0;  // decompressed bytes before the voxels (gzip only)
        bool swapBytes = false;  // stored in the other byte order than this machine's
        const char* reader = ""; // names the reader in errors: "NIfTIReader"
    };

    // A grid of `type` with resolution `res`, filled with the voxels. Sizes whose byte count does
    // not fit in memory are refused before anything is read.
    VoxelGrid ReadVoxels(const VoxelSource& source, VoxelType type, const std::array<unsigned int, 3>& res);

    // Throws "[ERROR] <reader>: <file>: <what>".
    [[noreturn]] void FailVolume(const char* reader, const std::string& path, const std::string& what);
} // namespace Quor
