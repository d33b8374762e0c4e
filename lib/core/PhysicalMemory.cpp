/*
 * Finds the machine's memory, computes grid sizes without wrapping and throws when a job's
 * estimated peak is larger than the memory. A caller's byte count, for instance from GridBytes,
 * goes to RequireFitsInMemory, which compares it with the physical memory and words both amounts
 * through ByteSizeText. A memory of 0 means unknown and lets every job pass. No result is cached,
 * so the two-argument check asks the system again on each call.
 */
#include "lib/core/PhysicalMemory.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include <unistd.h>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        constexpr const char* MemoryFunction = "Quor::RequireFitsInMemory";
        constexpr const char* GridBytesFunction = "Quor::GridBytes";

        // Scans for a line of the form "MemTotal: <number> kB". A file that cannot be opened ends
        // the loop at once and gives 0, the value for unknown.
        std::uint64_t MemTotalBytes()
        {
            std::ifstream meminfo("/proc/meminfo");
            std::string line;
            while (std::getline(meminfo, line))
            {
                std::istringstream words(line);
                std::string key, unit;
                std::uint64_t kibibytes = 0;
                if (words >> key >> kibibytes >> unit && key == "MemTotal:" && unit == "kB" &&
                    kibibytes <= UINT64_MAX / 1024)
                    return kibibytes * 1024;
            }
            return 0;
        }
    } // namespace

    std::uint64_t PhysicalMemoryBytes()
    {
        const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
        std::uint64_t bytes = 0;
        // sysconf returns -1 on failure, so the sign is checked before the casts, which would turn
        // -1 into a huge count.
        if (pages > 0 && pageSize > 0 &&
            !__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize), &bytes))
            return bytes;
        return MemTotalBytes();
    }

    std::uint64_t GridBytes(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz, std::uint64_t bytesPerVoxel)
    {
        // Any zero factor first, so that an empty grid never counts as an overflow.
        if (nx == 0 || ny == 0 || nz == 0 || bytesPerVoxel == 0) return 0;
        std::uint64_t bytes = nx;
        // Each product is checked before the next one uses it: three sides of 4194304 (2^22) pass
        // the first multiplication with 2^44 and fail the second, since 2^66 exceeds 64 bits.
        if (__builtin_mul_overflow(bytes, ny, &bytes) || __builtin_mul_overflow(bytes, nz, &bytes) ||
            __builtin_mul_overflow(bytes, bytesPerVoxel, &bytes))
            QUOR_ERROR(GridBytesFunction, "a grid of ", nx, " x ", ny, " x ", nz, " voxels of ", bytesPerVoxel,
                       " bytes needs 16 EiB or more, beyond what a 64-bit byte count holds");
        return bytes;
    }

    void RequireFitsInMemory(std::uint64_t peakBytes, const std::string& job, std::uint64_t memoryBytes)
    {
        if (memoryBytes == 0 || peakBytes <= memoryBytes) return;
        std::string need = ByteSizeText(peakBytes), have = ByteSizeText(memoryBytes);
        // Rounding may print the two alike; then the exact counts tell them apart.
        if (need == have)
        {
            need += " (" + std::to_string(peakBytes) + " bytes)";
            have += " (" + std::to_string(memoryBytes) + " bytes)";
        }
        QUOR_ERROR(MemoryFunction, job, " needs about ", need, ", more than this machine's ", have, " of memory");
    }

    void RequireFitsInMemory(std::uint64_t peakBytes, const std::string& job)
    {
        RequireFitsInMemory(peakBytes, job, PhysicalMemoryBytes());
    }

    std::string ByteSizeText(std::uint64_t bytes)
    {
        if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
        static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
        double value = static_cast<double>(bytes) / 1024;
        unsigned int unit = 0;
        while (value >= 1024 && unit + 1 < std::size(units)) value /= 1024, unit++;
        char buffer[32];
        // Fewer decimals as the value grows: 1536 bytes give 1.5, printed as "1.50" and trimmed
        // below to "1.5 KiB".
        std::snprintf(buffer, sizeof(buffer), value >= 100 ? "%.0f" : value >= 10 ? "%.1f" : "%.2f", value);
        std::string text = buffer;
        // Without a decimal point the final zeros are part of the number: trimming "100" would
        // leave "1".
        if (text.find('.') != std::string::npos)
        {
            text.erase(text.find_last_not_of('0') + 1);
            if (text.back() == '.') text.pop_back();
        }
        return text + " " + units[unit];
    }
    std::string VolumeJob(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz)
    {
        return "A volume of " + std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz) +
               " voxels";
    }
} // namespace Quor
