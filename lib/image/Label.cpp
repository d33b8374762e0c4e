/*
 * Turns one decoded row into integer labels, after refusing layouts that have no label. The check
 * stands apart so that a caller can run it before reserving memory, while RowLabels repeats it for
 * itself.
 */
#include "lib/image/Label.h"

#include <cstdint>
#include <cstring>

#include "lib/core/Messages.h"

namespace Quor
{
    void CheckLabelLayout(unsigned int channels, unsigned int sampleBytes, const char* function,
                          const std::string& fileName)
    {
        if (sampleBytes == 2 && channels != 1)
            QUOR_ERROR(function, "Only one-channel 16-bit input supported (", channels, " channels): ", fileName);
        // Sample size is settled before the channel count, so two 16-bit channels are reported as
        // a 16-bit problem.
        if (sampleBytes != 1 && sampleBytes != 2)
            QUOR_ERROR(function, "Only 8- or 16-bit samples supported (", 8 * sampleBytes, " bits): ", fileName);
        if (channels != 1 && channels != 3 && channels != 4)
            QUOR_ERROR(function, "Only one-, three-, or four-channel input supported: ", channels);
    }

    void RowLabels(const unsigned char* row, std::size_t width, unsigned int channels, unsigned int sampleBytes,
                   unsigned int* labels, const char* function, const std::string& fileName)
    {
        CheckLabelLayout(channels, sampleBytes, function, fileName);
        if (sampleBytes == 2)
        {
            for (std::size_t x = 0; x < width; ++x)
            {
                std::uint16_t value;
                // Copying the bytes avoids reading a 16-bit value through a pointer that may not
                // be aligned.
                std::memcpy(&value, row + 2 * x, 2);
                labels[x] = value;
            }
            return;
        }
        // Grey 128 becomes 0x808080; red 1, green 2, blue 3 becomes 66051. Stepping by channels
        // skips a fourth sample.
        if (channels == 1)
            for (std::size_t x = 0; x < width; ++x) labels[x] = PackLabel(row[x], row[x], row[x]);
        else
            for (std::size_t x = 0; x < width; ++x, row += channels) labels[x] = PackLabel(row[0], row[1], row[2]);
    }
} // namespace Quor
