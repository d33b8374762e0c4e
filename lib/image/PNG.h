// PNG decoding with libpng: 8-bit greyscale, grey + alpha, RGB, RGBA and palette images, and
// 16-bit greyscale.
//
// Channels are those of the decoded rows: palette images are expanded to RGB, or to RGBA when
// the file has a transparency chunk. 16-bit grey rows hold two bytes a sample in host byte order
// (sampleBytes() is 2): their values are labels. Other bit depths than 8 (including 1-, 2- and
// 4-bit palettes and 16-bit colour) are refused. Interlaced files are decoded whole when the reader
// is made and then handed out row by row; other files are decoded one row per call. Any libpng
// error (not a PNG, CRC error, truncated data) is thrown with a one-line text,
// "[ERROR] PNGReader: <libpng's text>". A palette file makes the note "Expanding PNG color
// pallette" in the report given to the reader.
//
// libpng's error routine jumps back to a recovery point in the reader's own frame; the libpng
// structures are released there, outside libpng, before the error is thrown.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

#include "lib/image/Image.h"

namespace Quor
{
    class PNGReader : public ImageReader
    {
    public:
        PNGReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels,
                  Report& report = Report::Silent());
        ~PNGReader() override = default;
        PNGReader(const PNGReader&) = delete;
        PNGReader& operator=(const PNGReader&) = delete;

        unsigned int nextRow(unsigned char* row) override;
        unsigned int sampleBytes() const override { return _sampleBytes; }

        // The read structure with its two info structures, released together.
        struct _Structures
        {
            png_structp png = nullptr;
            png_infop info = nullptr;
            png_infop endInfo = nullptr;
            // libpng's text of the last error, copied out of libpng's frames before they are left.
            char message[256] = {};

            _Structures() = default;
            _Structures(const _Structures&) = delete;
            _Structures& operator=(const _Structures&) = delete;
            ~_Structures() { release(); }
            void release();
        };

    protected:
        std::uint64_t _rowsInFile() override;

    private:
        // Runs libpng calls with the recovery point set; a libpng error inside them releases
        // the structures and is thrown from here. The calls must not hold objects with
        // destructors, which the jump would skip.
        template <typename Calls>
        void _guarded(Calls calls);

        _Structures _png;
        _File _file;
        unsigned int _height = 0;
        std::size_t _rowBytes = 0;
        std::size_t _storedRowBytes = 0; // as in the file, before palette expansion
        unsigned int _rowsRead = 0;
        unsigned int _sampleBytes = 1;
        // The decoded image of an interlaced file and the row pointers into it; empty otherwise.
        std::unique_ptr<unsigned char[]> _image;
        std::vector<png_bytep> _imageRows;
    };
} // namespace Quor
