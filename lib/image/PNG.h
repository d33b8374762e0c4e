// PNG decoding with libpng: 8-bit greyscale, grey + alpha, RGB, RGBA and palette images.
//
// Channels are those of the decoded rows: palette images are expanded to RGB, or to RGBA when
// the file has a transparency chunk. Other bit depths than 8 (including 1-, 2- and 4-bit
// palettes and 16-bit files) are refused. Interlaced files are decoded whole when the reader
// is made and then handed out row by row; other files are decoded one row per call. Any libpng
// error (not a PNG, CRC error, truncated data) ends the process with a one-line report.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include <png.h>

#include "Image.h"

namespace Quor
{
    class PNGReader : public ImageReader
    {
    public:
        PNGReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels);
        ~PNGReader() override;
        PNGReader(const PNGReader&) = delete;
        PNGReader& operator=(const PNGReader&) = delete;

        unsigned int nextRow(unsigned char* row) override;

    private:
        png_structp _png = nullptr;
        png_infop _info = nullptr;
        png_infop _endInfo = nullptr;
        std::FILE* _file = nullptr;
        unsigned int _height = 0;
        std::size_t _rowBytes = 0;
        unsigned int _rowsRead = 0;
        // The decoded image of an interlaced file; empty otherwise.
        std::unique_ptr<unsigned char[]> _image;
    };
} // namespace Quor
