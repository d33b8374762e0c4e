#include "lib/image/PNG.h"

#include <bit>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <new>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        constexpr std::uint64_t DeflateMostPerByte = 1032;

        // libpng's error routine must not return, and nothing may be thrown through libpng's
        // frames: keep the text (it may live in one of those frames) and jump back to the
        // recovery point of the call in progress.
        [[noreturn]] void PNGError(png_structp png, png_const_charp message)
        {
            auto* structures = static_cast<PNGReader::_Structures*>(png_get_error_ptr(png));
            std::snprintf(structures->message, sizeof(structures->message), "%s", message ? message : "");
            png_longjmp(png, 1);
        }

        [[noreturn]] void Fail(const char* message) { ThrowErrorLine("%s", message); }
    } // namespace

    void PNGReader::_Structures::release()
    {
        // Tolerates structures that were never made: libpng skips null info pointers.
        if (png) png_destroy_read_struct(&png, &info, &endInfo);
        png = nullptr;
        info = endInfo = nullptr;
    }

    template <typename Calls>
    void PNGReader::_guarded(Calls calls)
    {
        if (setjmp(png_jmpbuf(_png.png)))
        {
            // Back from libpng's error routine: libpng's frames are gone, so the structures
            // can be released and the error thrown from here.
            _png.release();
            ThrowErrorLine("[ERROR] PNGReader: %s\n", _png.message);
        }
        calls();
    }

    PNGReader::PNGReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels,
                         Report& report)
    {
        _png.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &_png, PNGError, nullptr);
        if (!_png.png) Fail("[ERROR] PNGReader: failed to create png pointer\n");
        _png.info = png_create_info_struct(_png.png);
        if (!_png.info) Fail("[ERROR] PNGReader: failed to create info pointer\n");
        _png.endInfo = png_create_info_struct(_png.png);
        if (!_png.endInfo) Fail("[ERROR] PNGReader: failed to create end pointer\n");

        _file.reset(std::fopen(fileName.c_str(), "rb"));
        if (!_file)
        {
            ThrowErrorLine("[ERROR] PNGReader: Failed to open file for reading: %s\n", fileName.c_str());
        }

        _guarded(
            [&]
            {
                png_init_io(_png.png, _file.get());
                png_read_info(_png.png, _png.info);
            });

        // 16-bit grey samples are labels (their value); every other depth but 8 is refused.
        const int bitDepth = png_get_bit_depth(_png.png, _png.info);
        const bool sixteenBitGrey = bitDepth == 16 && png_get_color_type(_png.png, _png.info) == PNG_COLOR_TYPE_GRAY;
        if (bitDepth != 8 && !sixteenBitGrey) Fail("[ERROR] PNGReader: expected 8 bits per channel\n");
        if (sixteenBitGrey)
        {
            _sampleBytes = 2;
            // PNG stores samples big-endian; rows are delivered in host order.
            if constexpr (std::endian::native == std::endian::little) _guarded([&] { png_set_swap(_png.png); });
        }
        _storedRowBytes = png_get_rowbytes(_png.png, _png.info);
        if (png_get_color_type(_png.png, _png.info) == PNG_COLOR_TYPE_PALETTE)
        {
            _guarded([&] { png_set_palette_to_rgb(_png.png); });
            report.note("Expanding PNG color pallette");
        }
        // libpng undoes Adam7 itself, provided every pass of every row goes through it.
        int passes = 1;
        _guarded(
            [&]
            {
                passes = png_set_interlace_handling(_png.png);
                png_read_update_info(_png.png, _png.info);
            });

        width = png_get_image_width(_png.png, _png.info);
        height = png_get_image_height(_png.png, _png.info);
        channels = png_get_channels(_png.png, _png.info);
        _height = height;
        _rowBytes = png_get_rowbytes(_png.png, _png.info);

        if (passes > 1)
        {
            // The passes cover the image in scattered pixels, so the whole image is needed
            // before its first row is complete. libpng's default limits (a million pixels per
            // side) keep the byte count well inside 64 bits.
            const std::uint64_t bytes = std::uint64_t(_rowBytes) * _height;
            // A file that cannot hold the stored samples is refused before the image is
            // allocated, with libpng's own text for pixel data that ends early.
            if (_rowsInFile() < _height) Fail("[ERROR] PNGReader: Not enough image data\n");
            _image.reset(new (std::nothrow) unsigned char[std::size_t(bytes)]);
            if (!_image)
            {
                ThrowErrorLine("[ERROR] PNGReader: Failed to allocate %llu bytes for the image\n",
                               static_cast<unsigned long long>(bytes));
            }
            _imageRows.resize(_height);
            for (unsigned int y = 0; y < _height; ++y) _imageRows[y] = _image.get() + std::size_t(y) * _rowBytes;
            _guarded(
                [&]
                {
                    png_read_image(_png.png, _imageRows.data());
                    png_read_end(_png.png, _png.endInfo);
                });
        }
    }

    std::uint64_t PNGReader::_rowsInFile()
    {
        if (_image) return _height; // decoded already
        // Deflate gives at most 1032 bytes per byte it reads (a 258-byte match in two bits);
        // a stored row is its samples and a filter byte (more in an interlaced file).
        const long long left = _BytesLeft(_file.get());
        if (left < 0) return _height;
        return (std::uint64_t(left) + 1) * DeflateMostPerByte / (_storedRowBytes + 1);
    }

    unsigned int PNGReader::nextRow(unsigned char* row)
    {
        if (_rowsRead >= _height) Fail("[ERROR] PNGReader: Read past the last row\n");
        // A row that failed has released the structures: the rest of the image is lost with them.
        if (!_image && !_png.png) Fail("[ERROR] PNGReader: Read after a failed row\n");
        if (_image)
            std::memcpy(row, _image.get() + std::size_t(_rowsRead) * _rowBytes, _rowBytes);
        else
            _guarded(
                [&]
                {
                    png_read_row(_png.png, row, nullptr);
                    // The chunks after the pixel data are read too, so a file cut short after
                    // its last row, or a damaged trailing chunk, is not taken for a good one.
                    if (_rowsRead + 1 == _height) png_read_end(_png.png, _png.endInfo);
                });
        return ++_rowsRead;
    }
} // namespace Quor
