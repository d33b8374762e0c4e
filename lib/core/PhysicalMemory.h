// Refusing at the start a run whose data cannot fit in the machine's memory, instead of failing,
// or swapping for hours, part way through. The estimate of a run's peak is the caller's; these
// helpers count bytes without wrapping and word the refusal.
#pragma once

#include <cstdint>
#include <string>

namespace Quor
{
    // The machine's physical memory in bytes: sysconf's page count times its page size, else
    // MemTotal of /proc/meminfo; 0 when neither tells. Limits of a container or of ulimit are not
    // looked at.
    std::uint64_t PhysicalMemoryBytes();

    // nx * ny * nz * bytesPerVoxel, the bytes of a dense grid; throws when the product does not
    // fit in 64 bits. A side of 0 gives 0 whatever the other sides.
    std::uint64_t GridBytes(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::uint64_t bytesPerVoxel);

    // Throws when `peakBytes` exceeds `memoryBytes`, with a message that names the job: "<job>
    // needs about 384 GiB, more than this machine's 24 GiB of memory". A memory of 0 (unknown)
    // refuses nothing.
    void RequireFitsInMemory(std::uint64_t peakBytes, const std::string& job, std::uint64_t memoryBytes);

    // The same against PhysicalMemoryBytes().
    void RequireFitsInMemory(std::uint64_t peakBytes, const std::string& job);

    // "A volume of <nx> x <ny> x <nz> voxels", the job RequireFitsInMemory names for a grid.
    std::string VolumeJob(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz);

    // A byte count in binary units with at most three significant digits: "512 bytes", "1.5 KiB",
    // "23.5 GiB", "384 GiB", "16 EiB".
    std::string ByteSizeText(std::uint64_t bytes);
} // namespace Quor
