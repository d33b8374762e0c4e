/*
 * Builds complete PNG, JPEG and BMP files in memory and returns them as byte strings. PNG output
 * reaches its string through a libpng write callback, JPEG output through a buffer that libjpeg
 * allocates, and BMP output is laid down byte by byte. The PNG and JPEG encoders compare the pixel
 * buffer's size with the dimensions before creating any library object, and on a mismatch record a
 * test failure and return an empty string. The functions that take a path only wrap the PNG
 * encoder.
 */
#include "tests/support/ImageFixtures.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "tests/support/TestFiles.h"

namespace QuorTest
{
    namespace
    {
        // libpng hands the file over in pieces, in order, so each call appends. The io pointer is
        // the string registered with png_set_write_fn.
        void AppendToString(png_structp png, png_bytep data, png_size_t length)
        {
            auto* out = static_cast<std::string*>(png_get_io_ptr(png));
            out->append(reinterpret_cast<const char*>(data), length);
        }
        // Nothing is buffered, so there is nothing to flush. It is still passed, because with a
        // null flush function libpng falls back to its stdio one, which would take the string for
        // a FILE.
        void NoFlush(png_structp) {}

        int Channels(int colorType)
        {
            switch (colorType)
            {
            case PNG_COLOR_TYPE_GRAY:
                return 1;
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                return 2;
            case PNG_COLOR_TYPE_RGB:
                return 3;
            case PNG_COLOR_TYPE_RGB_ALPHA:
                return 4;
            default:
                return 1; // palette indices
            }
        }

        // Overwrites two bytes in place, low byte first; the string must already reach past at +
        // 1.
        void PutLe16(std::string& out, std::size_t at, std::uint32_t v)
        {
            out[at] = char(v & 0xFF);
            out[at + 1] = char((v >> 8) & 0xFF);
        }
        void PutLe32(std::string& out, std::size_t at, std::uint32_t v)
        {
            PutLe16(out, at, v & 0xFFFF);
            PutLe16(out, at + 2, v >> 16);
        }
    } // namespace

    std::string PNGBytes(const PNGFixture& image)
    {
        // Bits per row rounded up to whole bytes: 10 palette pixels of 1 bit give (10 + 7) / 8 = 2
        // bytes.
        const std::size_t rowBytes =
            (std::size_t(image.width) * Channels(image.colorType) * std::size_t(image.bitDepth) + 7) / 8;
        if (image.rows.size() != rowBytes * image.height)
        {
            ADD_FAILURE() << "PNG fixture: " << image.rows.size() << " bytes given, " << rowBytes * image.height
                          << " expected";
            return std::string();
        }
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        // Everything with a destructor exists before the jump target, which libpng may return to.
        std::vector<png_bytep> rows(image.height);
        // The row pointers lead straight into the caller's pixels, without a copy. The cast is
        // needed because libpng's row type is not const, though writing only reads the rows.
        for (unsigned int y = 0; y < image.height; ++y)
            rows[y] = const_cast<png_bytep>(image.rows.data()) + std::size_t(y) * rowBytes;
        std::vector<png_color> palette;
        for (std::size_t i = 0; i + 2 < image.palette.size(); i += 3)
            palette.push_back(png_color{image.palette[i], image.palette[i + 1], image.palette[i + 2]});
        // Only the string's contents change after the jump target, never a local variable.
        auto out = std::make_unique<std::string>();
        // setjmp returns 0 on the first pass; a libpng error during the calls below jumps back
        // here with a nonzero value, and the structs are freed on this path.
        if (setjmp(png_jmpbuf(png)))
        {
            png_destroy_write_struct(&png, &info);
            ADD_FAILURE() << "PNG fixture: libpng failed";
            return std::string();
        }
        png_set_write_fn(png, out.get(), AppendToString, NoFlush);
        png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType,
                     image.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        // Palette and alpha have to be set before png_write_info, which writes the chunks that
        // precede the pixel data.
        if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
        if (!image.paletteAlpha.empty())
            png_set_tRNS(png, info, image.paletteAlpha.data(), int(image.paletteAlpha.size()), nullptr);
        png_write_info(png, info);
        // Runs all Adam7 passes itself when the image is interlaced, so the full rows are given
        // once either way.
        png_write_image(png, rows.data());
        png_write_end(png, info);
        png_destroy_write_struct(&png, &info);
        return *out;
    }

    void WritePNG(const std::string& path, const PNGFixture& image) { WriteFile(path, PNGBytes(image)); }

    void WriteRGBPNG(const std::string& path, unsigned int width, unsigned int height,
                     const std::vector<unsigned char>& rgb)
    {
        PNGFixture image;
        image.width = width;
        image.height = height;
        image.colorType = PNG_COLOR_TYPE_RGB;
        image.rows = rgb;
        WritePNG(path, image);
    }

    std::string JPEGBytes(unsigned int width, unsigned int height, int components,
                          const std::vector<unsigned char>& pixels, int quality)
    {
        if (pixels.size() != std::size_t(width) * height * components)
        {
            ADD_FAILURE() << "JPEG fixture: wrong pixel count";
            return std::string();
        }
        jpeg_compress_struct info{};
        jpeg_error_mgr error{};
        info.err = jpeg_std_error(&error); // a fatal error ends the test program, with its message
        jpeg_create_compress(&info);
        // A null buffer with size 0 makes jpeg_mem_dest allocate its own memory and enlarge it as
        // needed; this function then owns the result.
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = width;
        info.image_height = height;
        info.input_components = components;
        // Must be set before jpeg_set_defaults, which picks the stored colour space from it.
        info.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 4 ? JCS_CMYK : JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        // Full-resolution chroma: the decoder's smoothing of subsampled chroma would blur colour
        // edges, and tests want colours back within rounding.
        info.comp_info[0].h_samp_factor = 1;
        // For RGB input the defaults give component 0 factors of 2 x 2 and the chroma components 1
        // x 1. Lowering component 0 to 1 x 1 makes all three equal, so no chroma is averaged away.
        info.comp_info[0].v_samp_factor = 1;
        jpeg_start_compress(&info, TRUE);
        // jpeg_write_scanlines advances next_scanline, which therefore both picks the row and ends
        // the loop.
        while (info.next_scanline < height)
        {
            JSAMPROW row[1] = {const_cast<JSAMPLE*>(pixels.data()) +
                               std::size_t(info.next_scanline) * width * components};
            jpeg_write_scanlines(&info, row, 1);
        }
        jpeg_finish_compress(&info);
        // Buffer and size are final only after jpeg_finish_compress. The bytes are copied out
        // first, since jpeg_destroy_compress leaves the buffer to be released with free.
        std::string out(reinterpret_cast<const char*>(buffer), size);
        jpeg_destroy_compress(&info);
        std::free(buffer);
        return out;
    }

    std::string BMPBytes(unsigned int width, unsigned int height, const std::vector<unsigned char>& rgb,
                         unsigned char padByte)
    {
        // BMP rows are padded to a multiple of 4 bytes: width 3 gives 9 pixel bytes and a row
        // length of 12.
        const std::size_t rowLength = (std::size_t(width) * 3 + 3) / 4 * 4;
        // Both headers, 14 + 40 bytes, start out as zeros; fields not written below stay 0. Pixels
        // are appended after them, which is why the pixel offset stored at byte 10 is 54.
        std::string out(54, '\0');
        out[0] = 'B';
        out[1] = 'M';
        PutLe32(out, 2, std::uint32_t(54 + rowLength * height));
        PutLe32(out, 10, 54);
        PutLe32(out, 14, 40);
        PutLe32(out, 18, width);
        // A positive height declares bottom-up storage, which the row loop below has to match.
        PutLe32(out, 22, height);
        PutLe16(out, 26, 1);
        PutLe16(out, 28, 24);
        PutLe32(out, 30, 0);
        PutLe32(out, 34, std::uint32_t(rowLength * height));
        PutLe32(out, 38, 2835); // 72 dpi
        PutLe32(out, 42, 2835);
        for (unsigned int stored = 0; stored < height; ++stored)
        {
            const unsigned int y = height - 1 - stored; // bottom row first
            for (unsigned int x = 0; x < width; ++x)
            {
                const unsigned char* p = rgb.data() + (std::size_t(y) * width + x) * 3;
                // Stored order is blue, green, red, the reverse of the input.
                out.push_back(char(p[2]));
                out.push_back(char(p[1]));
                out.push_back(char(p[0]));
            }
            out.append(rowLength - std::size_t(width) * 3, char(padByte));
        }
        return out;
    }
} // namespace QuorTest
