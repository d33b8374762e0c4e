// Small image files for tests, made in code: PNG and JPEG through libpng and libjpeg, 24-bit
// bitmaps byte by byte. Pixel buffers are rows top first, x fastest, channels interleaved.
// A writer that fails records a test failure (and leaves no usable file).
#pragma once

#include <string>
#include <vector>

namespace QuorTest
{
    struct PNGFixture
    {
        unsigned int width = 0;
        unsigned int height = 0;
        int colorType = 2; // a PNG_COLOR_TYPE_* value; 2 is RGB
        int bitDepth = 8;
        bool interlaced = false;
        // Packed rows as stored: ceil(width * channels * bitDepth / 8) bytes each, 16-bit samples
        // big-endian, palette images as indices.
        std::vector<unsigned char> rows;
        std::vector<unsigned char> palette;      // RGB triples, for palette images
        std::vector<unsigned char> paletteAlpha; // one alpha per palette entry: adds a tRNS chunk
    };

    void WritePNG(const std::string& path, const PNGFixture& image);
    std::string PNGBytes(const PNGFixture& image);

    // The common case: an 8-bit RGB image, width * height * 3 bytes.
    void WriteRGBPNG(const std::string& path, unsigned int width, unsigned int height,
                     const std::vector<unsigned char>& rgb);

    // components 1 (greyscale), 3 (RGB, stored without chroma subsampling) or 4 (CMYK, as
    // stored); pixels width * height * components bytes.
    std::string JPEGBytes(unsigned int width, unsigned int height, int components,
                          const std::vector<unsigned char>& pixels, int quality = 100);

    // An uncompressed 24-bit bitmap with a 40-byte information header; rgb is width * height * 3
    // bytes. Stored rows are padded with `padByte` so tests can tell padding from pixels.
    std::string BMPBytes(unsigned int width, unsigned int height, const std::vector<unsigned char>& rgb,
                         unsigned char padByte = 0);
} // namespace QuorTest
