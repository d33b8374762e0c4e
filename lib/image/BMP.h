// Uncompressed 24-bit Windows bitmaps (BITMAPINFOHEADER, 40 bytes, pixel data at offset 54).
//
// Rows are stored bottom first, blue-green-red, each padded to a multiple of 4 bytes; the reader
// delivers them top first as red-green-blue, 3 channels, without the padding. Top-down bitmaps
// (negative height), other bit depths, compression and palettes are refused. The header's image
// size must match the padded rows exactly. A row (padding included) that cannot be read in
// full is a thrown error; ReadColor finds a file too short for its rows before it allocates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "lib/image/Image.h"

namespace Quor
{
    class BMPReader : public ImageReader
    {
    public:
        BMPReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels);
        BMPReader(const BMPReader&) = delete;
        BMPReader& operator=(const BMPReader&) = delete;

        unsigned int nextRow(unsigned char* row) override;

    protected:
        std::uint64_t _rowsInFile() override;

    private:
        _File _file;
        unsigned int _width = 0;
        unsigned int _height = 0;
        std::uint64_t _rowLength = 0; // bytes per stored row, padding included
        unsigned int _rowsRead = 0;
    };
} // namespace Quor
