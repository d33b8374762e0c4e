/*
 * Decodes the pages of a TIFF file row by row through libtiff into 8-bit or host-order 16-bit
 * samples. The constructor opens the file and selects page 0; selectPage reads the page's layout,
 * checks it against the bytes stored, sizes the buffers and goes back to row 0. Each nextRow then
 * has _decodeRow bring one row into _stored, directly or through a band of tiles, and converts it
 * for the caller. libtiff's messages land in _messages, from which _failLibrary builds the text of
 * the thrown error.
 */
#include "lib/image/TIFF.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include <sys/stat.h>
#include <tiffio.h>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        std::string Format(const char* format, va_list arguments)
        {
            char text[512];
            std::vsnprintf(text, sizeof(text), format, arguments);
            return text;
        }

        // Each new error replaces the one before, so the text thrown later is that of the last
        // error. It is kept rather than thrown, as an exception must not unwind through libtiff's
        // C frames.
        int KeepError(TIFF*, void* messages, const char* module, const char* format, va_list arguments)
        {
            auto* kept = static_cast<TIFFReader::_Messages*>(messages);
            kept->error = (module ? std::string(module) + ": " : std::string()) + Format(format, arguments);
            return 1; // handled: libtiff's global handler is not called
        }

        int KeepWarning(TIFF*, void* messages, const char*, const char* format, va_list arguments)
        {
            static_cast<TIFFReader::_Messages*>(messages)->warning = Format(format, arguments);
            return 1;
        }

        // A few libtiff paths still report through the process-wide handlers: silence those.
        void SilenceGlobalHandlers()
        {
            static std::once_flag once;
            std::call_once(once,
                           []
                           {
                               TIFFSetErrorHandler(nullptr);
                               TIFFSetWarningHandler(nullptr);
                           });
        }

        // The most decoded bytes one stored byte can give: PackBits repeats a byte at most 128
        // times for two; an LZW code of at least 9 bits stands for at most 4096 bytes; deflate
        // gives at most 1032 bytes a byte. 0: a compression this reader does not take.
        std::uint64_t MostBytesPerStoredByte(unsigned int compression)
        {
            switch (compression)
            {
            case COMPRESSION_NONE:
                return 1;
            case COMPRESSION_PACKBITS:
                return 64;
            case COMPRESSION_LZW:
                // 4096 bytes from 9 bits is about 3640.9 bytes a byte; the division cuts this to
                // 3640, and the 1 added makes it an upper bound.
                return 4096 * 8 / 9 + 1;
            case COMPRESSION_ADOBE_DEFLATE:
            case COMPRESSION_DEFLATE:
                return 1032;
            default:
                return 0;
            }
        }
    } // namespace

    TIFFReader::TIFFReader(const std::string& fileName, unsigned int& width, unsigned int& height,
                           unsigned int& channels, bool singlePage)
        : _fileName(fileName)
    {
        SilenceGlobalHandlers();
        struct stat status;
        // The size of a regular file later bounds the image data a page can claim; directories and
        // pipes have no such size and are refused.
        if (::stat(fileName.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            _fail("Failed to open file for reading");
        _fileBytes = std::uint64_t(status.st_size);

        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (!options) _fail("failed to allocate libtiff's options");
        TIFFOpenOptionsSetErrorHandlerExtR(options, KeepError, _messages.get());
        TIFFOpenOptionsSetWarningHandlerExtR(options, KeepWarning, _messages.get());
        // "m": read with read(), not a memory map, so a file cut short under the reader is an
        // error rather than a signal.
        _tiff = TIFFOpenExt(fileName.c_str(), "rm", options);
        TIFFOpenOptionsFree(options);
        _tiffFile.reset(_tiff);
        if (!_tiff) _failLibrary("not a readable TIFF file");

        _pageCount = TIFFNumberOfDirectories(_tiff);
        if (_pageCount == 0) _failLibrary("no pages");
        if (singlePage && _pageCount > 1)
            _fail("has " + std::to_string(_pageCount) +
                  " pages; a slice is one page (a multi-page file is read as a volume)");
        selectPage(0, width, height, channels);
    }

    void TIFFReader::_Closer::operator()(tiff* file) const { TIFFClose(file); }

    void TIFFReader::_fail(const std::string& what) const
    {
        ThrowErrorLine("[ERROR] TIFFReader: %s: %s%s", _fileName.c_str(), _where.c_str(), what.c_str());
    }

    void TIFFReader::_failLibrary(const std::string& what) const
    {
        // An error is preferred to a warning, which is quoted only when no error was kept; with
        // neither, the text is `what` alone.
        const std::string& said = _messages->error.empty() ? _messages->warning : _messages->error;
        _fail(said.empty() ? what : what + " (" + said + ")");
    }

    void TIFFReader::selectPage(unsigned int page, unsigned int& width, unsigned int& height, unsigned int& channels)
    {
        // Set before anything can fail, so that the errors of this page name it. Clearing the kept
        // error stops one from an earlier page being quoted as the cause.
        _where = _pageCount > 1 ? "page " + std::to_string(page) + ": " : std::string();
        _messages->error.clear();
        if (page >= _pageCount || !TIFFSetDirectory(_tiff, tdir_t(page))) _failLibrary("cannot read the page");
        _readPageLayout();
        _checkDataCanHoldPage();
        // Selecting a page, even the current one, starts again at row 0. The band is emptied
        // because it may hold the same row numbers of another page.
        _rowsRead = 0;
        _bandStart = _bandRows = 0;
        width = _width;
        height = _height;
        channels = _channels;
    }

    void TIFFReader::_readPageLayout()
    {
        uint32_t width = 0, height = 0;
        uint16_t bits = 1, samples = 1, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
        uint16_t photometric = 0, compression = COMPRESSION_NONE;
        if (!TIFFGetField(_tiff, TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(_tiff, TIFFTAG_IMAGELENGTH, &height))
            _failLibrary("no image size");
        TIFFGetFieldDefaulted(_tiff, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetFieldDefaulted(_tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFGetFieldDefaulted(_tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(_tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(_tiff, TIFFTAG_COMPRESSION, &compression);
        if (!TIFFGetField(_tiff, TIFFTAG_PHOTOMETRIC, &photometric)) _fail("no photometric interpretation");
        if (width == 0 || height == 0)
            _fail("empty image (" + std::to_string(width) + " x " + std::to_string(height) + ")");
        if (format != SAMPLEFORMAT_UINT)
            _fail("only unsigned integer samples are supported (sample format " + std::to_string(format) + ")");
        if (MostBytesPerStoredByte(compression) == 0)
            _fail("compression " + std::to_string(compression) +
                  " is not supported (none, LZW, deflate and PackBits are)");
        // With one sample a pixel both planar settings store the same bytes, so the tag matters
        // only from two samples up.
        if (samples > 1 && planar != PLANARCONFIG_CONTIG) _fail("separate colour planes are not supported");

        const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
        unsigned int channels = 0, sampleBytes = 1;
        if (grey && samples <= 2 && (bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16))
        {
            channels = samples;
            // Grey of 1, 2 or 4 bits is widened to a byte by nextRow; only 16-bit grey is
            // delivered in two bytes.
            sampleBytes = bits == 16 ? 2 : 1;
        }
        else if (photometric == PHOTOMETRIC_RGB && bits == 8 && (samples == 3 || samples == 4))
            channels = samples;
        else if (photometric == PHOTOMETRIC_PALETTE && samples == 1 && bits >= 1 && bits <= 8)
        {
            channels = 3;
            uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
            if (!TIFFGetField(_tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
                _failLibrary("palette image without a colour map");
            // The pointers lead into libtiff's own memory for this page, so the tables are copied.
            // 4-bit indices give 16 entries a colour.
            const std::size_t entries = std::size_t(1) << bits;
            _colorMap[0].assign(red, red + entries);
            _colorMap[1].assign(green, green + entries);
            _colorMap[2].assign(blue, blue + entries);
        }
        else
            _fail("unsupported layout: photometric interpretation " + std::to_string(photometric) + ", " +
                  std::to_string(samples) + " samples of " + std::to_string(bits) + " bits");
        // nextRow unpacks samples narrower than a byte one per pixel, so it has no place for an
        // alpha sample beside them.
        if (channels == 2 && bits != 8) _fail("grey with alpha is supported in 8 bits only");

        _width = width;
        _height = height;
        _bitsPerSample = bits;
        _samplesPerPixel = samples;
        _channels = channels;
        _sampleBytes = sampleBytes;
        _photometric = photometric;
        _tiled = TIFFIsTiled(_tiff);
        if (_tiled)
        {
            uint32_t tileWidth = 0, tileLength = 0;
            if (!TIFFGetField(_tiff, TIFFTAG_TILEWIDTH, &tileWidth) ||
                !TIFFGetField(_tiff, TIFFTAG_TILELENGTH, &tileLength) || tileWidth == 0 || tileLength == 0)
                _failLibrary("tiled image without a tile size");
            _tileWidth = tileWidth;
            _tileLength = tileLength;
        }
    }

    // Refuses a page whose declared size cannot come from the stored bytes, before any buffer is
    // sized by that claim. It must run after _readPageLayout, whose members it uses. The sums need
    // 128 bits: an RGBA page of nearly 2^32 by 2^32 pixels decodes to almost 2^66 bytes.
    void TIFFReader::_checkDataCanHoldPage()
    {
        uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(_tiff, TIFFTAG_COMPRESSION, &compression);
        // What the page decodes to: every stored row, or every whole tile (edge tiles are padded).
        const unsigned __int128 rowBytes = (unsigned __int128)(_width)*_samplesPerPixel * _bitsPerSample;
        // rowBytes counts bits at this point, hence the rounding up: 10 pixels of 1 bit give (10 +
        // 7) / 8 = 2 bytes.
        unsigned __int128 decoded = (rowBytes + 7) / 8 * _height;
        const std::uint32_t pieces = _tiled ? TIFFNumberOfTiles(_tiff) : TIFFNumberOfStrips(_tiff);
        if (_tiled)
        {
            const unsigned __int128 tileRow =
                ((unsigned __int128)(_tileWidth)*_samplesPerPixel * _bitsPerSample + 7) / 8;
            // 100 x 50 grey pixels of 8 bits in 64 x 64 tiles take 2 tiles and decode to 8192
            // bytes, not 5000.
            decoded = tileRow * _tileLength * pieces;
        }
        // What the file holds for them: each piece's stored bytes, as far as the file reaches.
        unsigned __int128 stored = 0;
        for (std::uint32_t i = 0; i < pieces; ++i)
        {
            const std::uint64_t offset = TIFFGetStrileOffset(_tiff, i);
            const std::uint64_t count = TIFFGetStrileByteCount(_tiff, i);
            // The part past the end of the file does not count: with 1000 bytes in the file, a
            // piece at 900 claiming 300 adds 100.
            if (offset < _fileBytes) stored += std::min(count, _fileBytes - offset);
        }
        // 1000 x 1000 RGB pixels of 8 bits decode to 3,000,000 bytes, so at LZW's 3641 a byte at
        // least 824 stored bytes are needed.
        if (pieces == 0 || decoded > stored * MostBytesPerStoredByte(compression))
            _fail(std::to_string(_width) + " x " + std::to_string(_height) + " pixels declared, more than the " +
                  std::to_string(std::uint64_t(std::min<unsigned __int128>(stored, UINT64_MAX))) +
                  " bytes of image data in the file can hold");
        // Every buffer below is smaller than the decoded page, so its size fits in memory terms.
        const std::size_t rowStored = std::size_t((rowBytes + 7) / 8);
        // TIFFReadScanline writes a whole scanline into this buffer, which is why the check at the
        // end insists that libtiff's row size equals this one.
        _stored.resize(rowStored);
        if (_tiled)
        {
            const std::size_t tileBytes = std::size_t(TIFFTileSize64(_tiff));
            const std::size_t tileRowBytes = std::size_t(TIFFTileRowSize64(_tiff));
            // Rounded up to count a partly used last tile: 100 pixels in tiles of 64 give 163 / 64
            // = 2.
            const std::size_t across = (std::size_t(_width) + _tileWidth - 1) / _tileWidth;
            if (tileBytes == 0 || tileRowBytes == 0 || tileBytes < tileRowBytes * _tileLength)
                _failLibrary("bad tile size");
            _tile.resize(tileBytes);
            _band.resize(tileRowBytes * across * _tileLength);
        }
        else if (std::uint64_t(TIFFScanlineSize64(_tiff)) != rowStored)
            _failLibrary("bad row size");
    }

    void TIFFReader::_decodeRow(unsigned int y)
    {
        _messages->error.clear();
        if (!_tiled)
        {
            if (TIFFReadScanline(_tiff, _stored.data(), y, 0) < 0)
                _failLibrary("failed to read row " + std::to_string(y));
            return;
        }
        if (y >= _bandStart + _bandRows || _bandRows == 0)
        {
            // Decode the row of tiles that holds this row into the band, tile by tile.
            _bandStart = y / _tileLength * _tileLength;
            // With 150 rows and tiles of 64, row 130 gives the band start 128 and 22 rows, since
            // the last band ends with the image.
            _bandRows = std::min(_tileLength, _height - _bandStart);
            const std::size_t tileRowBytes = std::size_t(TIFFTileRowSize64(_tiff));
            const std::size_t bandRowBytes = _band.size() / _tileLength;
            for (std::uint32_t x = 0, column = 0; x < _width; x += _tileWidth, ++column)
            {
                if (TIFFReadTile(_tiff, _tile.data(), x, _bandStart, 0, 0) < 0)
                {
                    // The band is only partly filled, so it is marked empty; a later call for this
                    // row decodes it again.
                    _bandRows = 0;
                    _failLibrary("failed to read the tile at (" + std::to_string(x) + ", " +
                                 std::to_string(_bandStart) + ")");
                }
                // Padding is copied along. For two tiles of 64 bytes a row, row 2 of the second
                // goes to 2 * 128 + 64 = 320.
                for (unsigned int r = 0; r < _tileLength; ++r)
                    std::memcpy(_band.data() + r * bandRowBytes + column * tileRowBytes,
                                _tile.data() + r * tileRowBytes, tileRowBytes);
            }
        }
        // _stored is as long as the image's row, so the padding to the right of the image stays
        // behind.
        std::memcpy(_stored.data(), _band.data() + std::size_t(y - _bandStart) * (_band.size() / _tileLength),
                    _stored.size());
    }

    // The caller's row must have room for width * channels * sample bytes. The result is the
    // number of rows read so far on this page; a row that fails is not counted, as the count moves
    // only at the end.
    unsigned int TIFFReader::nextRow(unsigned char* row)
    {
        if (_rowsRead >= _height) _fail("read past the last row");
        _decodeRow(_rowsRead);
        const unsigned char* in = _stored.data();
        const std::size_t width = _width;
        const unsigned int bits = _bitsPerSample;
        if (_sampleBytes == 2 || (bits == 8 && _photometric != PHOTOMETRIC_PALETTE))
        {
            // Whole bytes as stored (libtiff has put 16-bit samples in host order).
            const std::size_t bytes = width * _channels * _sampleBytes;
            std::memcpy(row, in, bytes);
            // The step of _channels inverts the grey sample and leaves an alpha sample alone: (0,
            // 200) becomes (255, 200). 16-bit samples keep their stored values.
            if (_photometric == PHOTOMETRIC_MINISWHITE && _sampleBytes == 1)
                for (std::size_t i = 0; i < bytes; i += _channels) row[i] = static_cast<unsigned char>(255 - row[i]);
        }
        else
        {
            // Packed samples, most significant bits first: grey levels or palette indices.
            const unsigned int mask = (1u << bits) - 1;
            for (std::size_t x = 0; x < width; ++x)
            {
                const std::size_t bit = x * bits;
                const unsigned int value = (in[bit / 8] >> (8 - bits - bit % 8)) & mask;
                // Colour map entries have 16 bits and the high byte is kept, so 65535 gives 255.
                if (_photometric == PHOTOMETRIC_PALETTE)
                    for (int c = 0; c < 3; ++c) row[3 * x + c] = static_cast<unsigned char>(_colorMap[c][value] >> 8);
                else
                {
                    // Stretches the level to the full byte: with 4 bits, 5 gives 5 * 255 / 15 = 85
                    // and 15 gives 255.
                    const unsigned int grey = value * 255 / mask;
                    row[x] = static_cast<unsigned char>(_photometric == PHOTOMETRIC_MINISWHITE ? 255 - grey : grey);
                }
            }
        }
        return ++_rowsRead;
    }
} // namespace Quor
