/*
 * Builds the numpy header for float32 and int32 grids and puts it ahead of the samples. Both kinds
 * take their header from NpyHeaderOf and differ there in the dtype alone. Float samples come from
 * a SampleSource by way of WriteHeaderAndSamples; int32 samples come from one array in memory, and
 * WriteNpyTo writes them either to the caller's stream or to the one WriteExportFile opens.
 */
#include "lib/export/NpyWriter.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <vector>

#include "lib/export/ExportFile.h"
#include "lib/grid/GridFile.h"

namespace Quor
{
    namespace
    {
        // descr goes between the quotes unescaped, so it must be a plain dtype string. res is in
        // x, y, z order and is written reversed, because the last axis varies fastest in C order.
        std::string NpyHeaderOf(const char* descr, const unsigned int res[3])
        {
            std::string dict = std::string("{'descr': '") + descr + "', 'fortran_order': False, 'shape': (" +
                               std::to_string(res[2]) + ", " + std::to_string(res[1]) + ", " + std::to_string(res[0]) +
                               "), }";
            // Magic (6), version (2) and length (2) come first; the whole header is padded with
            // blanks to a multiple of 64 bytes and ends with a line feed.
            const std::size_t unpadded = 10 + dict.size() + 1;
            // For res {10, 20, 30} and "<f4" the dictionary has 65 characters, so unpadded is 10 +
            // 65 + 1 = 76 and 52 blanks bring the header to 128 bytes. The outer modulo gives 0
            // blanks instead of 64 when the length already fits.
            dict.append((64 - unpadded % 64) % 64, ' ');
            dict += '\n';
            // The explicit length keeps the zero byte of the version, at which a plain C string
            // would end.
            std::string header("\x93NUMPY\x01\x00", 8);
            // The length field is two bytes, low byte first, and counts the blanks and the line
            // feed but not the 10 bytes before the dictionary: 118 in the example above, stored as
            // 0x76 0x00.
            header += static_cast<char>(dict.size() & 0xff);
            header += static_cast<char>(dict.size() >> 8);
            return header + dict;
        }
    } // namespace

    std::string NpyHeader(const unsigned int res[3]) { return NpyHeaderOf("<f4", res); }

    std::string NpyInt32Header(const unsigned int res[3]) { return NpyHeaderOf("<i4", res); }

    void WriteNpy(const std::string& fileName, const unsigned int res[3], SampleSource& samples)
    {
        WriteHeaderAndSamples(fileName, NpyHeader(res), res, samples, false);
    }

    void WriteNpy(const std::string& fileName, const unsigned int res[3], const std::int32_t* samples)
    {
        WriteExportFile(fileName, [&](std::FILE* out) { return WriteNpyTo(out, res, samples); });
    }

    bool WriteNpyTo(std::FILE* out, const unsigned int res[3], const std::int32_t* samples)
    {
        const std::string header = NpyHeaderOf("<i4", res);
        if (std::fwrite(header.data(), 1, header.size(), out) != header.size()) return false;
        const std::size_t count = std::size_t(res[0]) * res[1] * res[2];
        // An empty grid is the header alone; samples is not read then.
        if constexpr (std::endian::native == std::endian::little)
            return count == 0 || std::fwrite(samples, sizeof(std::int32_t), count, out) == count;
        else
        {
            // Little-endian on disk whatever the machine, a block at a time.
            std::vector<std::uint32_t> block;
            for (std::size_t first = 0; first < count; first += 1 << 16)
            {
                const std::size_t n = std::min<std::size_t>(count - first, 1 << 16);
                block.resize(n);
                for (std::size_t i = 0; i < n; i++)
                {
                    const std::uint32_t v = static_cast<std::uint32_t>(samples[first + i]);
                    // Reverses the four bytes: 0x11223344 becomes 0x44332211. The cast to unsigned
                    // above keeps the bits of a negative index and makes the right shifts fill
                    // with zeros.
                    block[i] = (v >> 24) | ((v >> 8) & 0xff00u) | ((v << 8) & 0xff0000u) | (v << 24);
                }
                if (std::fwrite(block.data(), sizeof(std::uint32_t), n, out) != n) return false;
            }
            return true;
        }
    }
} // namespace Quor
