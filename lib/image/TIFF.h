// TIFF decoding with libtiff: one page (image file directory) at a time, row by row.
//
// Pages may be stored in strips or tiles, uncompressed or compressed with LZW, deflate or
// PackBits (libtiff decodes them; other compressions are refused). Supported pages: 1-, 2-, 4-
// and 8-bit grey (delivered as one 8-bit channel, low bit depths scaled to 0..255, white-is-zero
// pages inverted), 16-bit grey (one channel of two bytes in host order, the stored value:
// labels, not shades), 8-bit RGB and RGBA (three or four channels), and palette pages of 1 to 8
// bits (expanded to RGB with the top byte of each 16-bit colour map entry). Signed or floating-
// point samples, 16-bit colour, separate colour planes and other photometric interpretations are
// refused.
//
// Every error is thrown as a one-line "[ERROR] TIFFReader: <file>: <what>" with, where libtiff
// said why, its own text. libtiff prints nothing: its error and warning handlers keep the text
// for the error instead. Before a page is read, its declared size is checked against the bytes
// its strips or tiles hold in the file and the most their compression can expand them, so a
// small file that declares a huge page is refused before any row is allocated.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/image/Image.h"

struct tiff;

namespace Quor
{
    class TIFFReader : public ImageReader
    {
    public:
        // Opens the file at its first page. With `singlePage` (how a slice is read) a file of
        // more than one page is refused; without it, selectPage reaches the others.
        TIFFReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels,
                   bool singlePage = true);
        ~TIFFReader() override = default;
        TIFFReader(const TIFFReader&) = delete;
        TIFFReader& operator=(const TIFFReader&) = delete;

        unsigned int nextRow(unsigned char* row) override;
        unsigned int sampleBytes() const override { return _sampleBytes; }

        // The number of pages in the file.
        unsigned int pageCount() const { return _pageCount; }
        // Makes page `page` (0 first) the one nextRow delivers, from its top row, and reports its
        // sizes as the constructor does. Errors name the page.
        void selectPage(unsigned int page, unsigned int& width, unsigned int& height, unsigned int& channels);

        // libtiff's last error text, and its last warning, kept by the handlers.
        struct _Messages
        {
            std::string error;
            std::string warning;
        };

    private:
        [[noreturn]] void _fail(const std::string& what) const;
        [[noreturn]] void _failLibrary(const std::string& what) const;
        void _readPageLayout();
        void _checkDataCanHoldPage();
        void _decodeRow(unsigned int y);

        std::string _fileName;
        std::string _where; // the page, in errors about one
        std::unique_ptr<_Messages> _messages = std::make_unique<_Messages>();
        struct _Closer
        {
            void operator()(tiff* file) const;
        };
        // Closed however the reader ends, a constructor that throws included.
        std::unique_ptr<tiff, _Closer> _tiffFile;
        tiff* _tiff = nullptr;
        std::uint64_t _fileBytes = 0;
        unsigned int _pageCount = 0;

        // The page being read.
        unsigned int _width = 0, _height = 0, _rowsRead = 0;
        unsigned int _bitsPerSample = 0, _samplesPerPixel = 0, _channels = 0, _sampleBytes = 1;
        unsigned int _photometric = 0;
        bool _tiled = false;
        unsigned int _tileWidth = 0, _tileLength = 0;
        std::vector<std::uint16_t> _colorMap[3];
        std::vector<unsigned char> _stored; // one stored row
        std::vector<unsigned char> _tile;   // one decoded tile
        std::vector<unsigned char> _band;   // the stored rows of one row of tiles
        unsigned int _bandStart = 0, _bandRows = 0;
    };
} // namespace Quor
