/*
 * Writes an RGB picture through libpng into an AtomicFile. WritePNG checks the size and prepares a
 * table of row pointers, WriteRows does the encoding and reports success as a bool, and that
 * result goes straight to commit. The objects with destructors stay in WritePNG, outside the frame
 * that libpng's error jump returns to.
 */
#include "gridtool/PNGWrite.h"

#include <csetjmp>
#include <cstdio>
#include <new>

#include <png.h>

#include "lib/core/Messages.h"
#include "lib/grid/AtomicFile.h"

namespace Quor
{
    namespace
    {
        constexpr const char* WriteFunction = "Quor::WritePNG";

        // Only plain C data lives in this frame, so libpng's longjmp on an error skips no
        // destructor.
        bool WriteRows(std::FILE* file, unsigned int width, unsigned int height, png_bytep* rows)
        {
            png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
            if (!png) return false;
            png_infop info = png_create_info_struct(png);
            if (!info)
            {
                png_destroy_write_struct(&png, nullptr);
                return false;
            }
            // Returns zero when first called and nonzero when libpng jumps back after an error, so
            // it has to precede the writing calls below.
            if (setjmp(png_jmpbuf(png)))
            {
                png_destroy_write_struct(&png, &info);
                return false;
            }
            png_init_io(png, file);
            png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            png_write_info(png, info);
            png_write_image(png, rows);
            png_write_end(png, nullptr);
            png_destroy_write_struct(&png, &info);
            return true;
        }
    } // namespace

    RGBImage::RGBImage(unsigned int w, unsigned int h, const unsigned char fill[3]) : width(w), height(h)
    {
        const std::size_t count = static_cast<std::size_t>(w) * h;
        // Dividing back detects a wrapped product: with a 32-bit size_t, 65536 x 65536 gives 0,
        // and 0 / 65536 differs from h. Testing w first avoids dividing by zero.
        if (w && count / w != h) throw std::bad_alloc();
        pixels.resize(count * 3);
        for (std::size_t i = 0; i < count; i++)
            for (int c = 0; c < 3; c++) pixels[i * 3 + c] = fill[c];
    }

    void WritePNG(const std::string& fileName, const RGBImage& image)
    {
        // PNG allows sizes from 1 to 2^31 - 1 pixels.
        if (image.width == 0 || image.height == 0 || image.width > 0x7fffffffu || image.height > 0x7fffffffu)
            QUOR_ERROR(WriteFunction, "Cannot write a picture of ", image.width, " x ", image.height, " pixels");
        // The pointers refer into image.pixels without copying; the cast is there because libpng
        // takes non-const rows.
        std::vector<png_bytep> rows(image.height);
        for (unsigned int y = 0; y < image.height; y++)
            rows[y] = const_cast<png_bytep>(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 3);

        AtomicFile file;
        if (!file.open(fileName)) QUOR_ERROR(WriteFunction, "Failed to open picture for writing: ", fileName);
        if (!file.commit(WriteRows(file.stream(), image.width, image.height, rows.data())))
            QUOR_ERROR(WriteFunction, "Failed to write picture: ", fileName);
    }
} // namespace Quor
