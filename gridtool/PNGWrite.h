// Writing 8-bit RGB pictures as PNG files through libpng.
//
// The pixels are rows top first, x fastest, three bytes (red, green, blue) per pixel. The picture
// is written through an AtomicFile (lib/grid/AtomicFile.h): an older picture of the same name is
// replaced only by a complete one and is left as it was when the writing fails. Failures are
// error reports.
#pragma once

#include <string>
#include <vector>

namespace Quor
{
    struct RGBImage
    {
        unsigned int width = 0;
        unsigned int height = 0;
        std::vector<unsigned char> pixels; // width * height * 3 bytes

        RGBImage() = default;
        // Checks the size before allocating; every pixel starts as `fill`.
        RGBImage(unsigned int width, unsigned int height, const unsigned char fill[3]);

        unsigned char* at(unsigned int x, unsigned int y)
        {
            return pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
        }
        void set(unsigned int x, unsigned int y, const unsigned char rgb[3])
        {
            unsigned char* p = at(x, y);
            p[0] = rgb[0];
            p[1] = rgb[1];
            p[2] = rgb[2];
        }
    };

    void WritePNG(const std::string& fileName, const RGBImage& image);
} // namespace Quor
