// Portable bitmaps: the plain form (P1, pixels as characters) and the raw form (P4, pixels as
// bits, most significant bit first, rows padded to whole bytes).
//
// One channel. Raw pixels become 255 for a set bit and 0 for a clear one. Plain pixels keep
// the character code of each non-blank character, so "0" gives 48 and "1" gives 49; they may
// be separated by any white space or none, and rows need not end at line breaks. A "#" at the
// start of a header word comments out the rest of its line, before any header field. The raw
// raster starts after the single white-space character that follows the height. Header and
// row failures are thrown errors; ReadColor finds a file too short for
// its rows before it allocates them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/image/Image.h"

namespace Quor
{
    class PBMReader : public ImageReader
    {
    public:
        PBMReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels);
        PBMReader(const PBMReader&) = delete;
        PBMReader& operator=(const PBMReader&) = delete;

        unsigned int nextRow(unsigned char* row) override;

    protected:
        std::uint64_t _rowsInFile() override;

    private:
        // The next white-space separated header word, comments skipped; false at the end of
        // the file. The white-space character that ends the word is consumed.
        bool _nextWord(std::string& word);

        _File _file;
        bool _raw = false;
        unsigned int _width = 0;
        unsigned int _height = 0;
        std::size_t _packedLength = 0; // bytes per raw row
        std::unique_ptr<unsigned char[]> _packed;
        unsigned int _rowsRead = 0;
    };
} // namespace Quor
