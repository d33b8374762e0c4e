#include "PNG.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "Messages.h"

namespace Quor
{
    namespace
    {
        // libpng's error routine must not return; the run ends here with libpng's own text.
        [[noreturn]] void PNGError(png_structp, png_const_charp message)
        {
            std::fprintf(stderr, "[ERROR] PNGReader: %s\n", message);
            ExitOnError();
        }
    } // namespace

    PNGReader::PNGReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels)
    {
        _png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PNGError, nullptr);
        if (!_png)
        {
            std::fprintf(stderr, "[ERROR] PNGReader: failed to create png pointer\n");
            ExitOnError();
        }
        _info = png_create_info_struct(_png);
        if (!_info)
        {
            std::fprintf(stderr, "[ERROR] PNGReader: failed to create info pointer\n");
            ExitOnError();
        }
        _endInfo = png_create_info_struct(_png);
        if (!_endInfo)
        {
            std::fprintf(stderr, "[ERROR] PNGReader: failed to create end pointer\n");
            ExitOnError();
        }

        _file = std::fopen(fileName.c_str(), "rb");
        if (!_file)
        {
            std::fprintf(stderr, "[ERROR] PNGReader: Failed to open file for reading: %s\n", fileName.c_str());
            ExitOnError();
        }

        png_init_io(_png, _file);
        png_read_info(_png, _info);

        if (png_get_bit_depth(_png, _info) != 8)
        {
            std::fprintf(stderr, "[ERROR] PNGReader: expected 8 bits per channel\n");
            ExitOnError();
        }
        if (png_get_color_type(_png, _info) == PNG_COLOR_TYPE_PALETTE)
        {
            png_set_palette_to_rgb(_png);
            std::printf("Expanding PNG color pallette\n");
        }
        // libpng undoes Adam7 itself, provided every pass of every row goes through it.
        const int passes = png_set_interlace_handling(_png);
        png_read_update_info(_png, _info);

        width = png_get_image_width(_png, _info);
        height = png_get_image_height(_png, _info);
        channels = png_get_channels(_png, _info);
        _height = height;
        _rowBytes = png_get_rowbytes(_png, _info);

        if (passes > 1)
        {
            // The passes cover the image in scattered pixels, so the whole image is needed
            // before its first row is complete. libpng's default limits (a million pixels per
            // side) keep the byte count well inside 64 bits.
            const std::uint64_t bytes = std::uint64_t(_rowBytes) * _height;
            _image.reset(new (std::nothrow) unsigned char[std::size_t(bytes)]);
            if (!_image)
            {
                std::fprintf(stderr, "[ERROR] PNGReader: Failed to allocate %llu bytes for the image\n",
                             static_cast<unsigned long long>(bytes));
                ExitOnError();
            }
            std::vector<png_bytep> rows(_height);
            for (unsigned int y = 0; y < _height; ++y)
                rows[y] = _image.get() + std::size_t(y) * _rowBytes;
            png_read_image(_png, rows.data());
            png_read_end(_png, _endInfo);
        }
    }

    PNGReader::~PNGReader()
    {
        png_destroy_read_struct(&_png, &_info, &_endInfo);
        if (_file) std::fclose(_file);
    }

    unsigned int PNGReader::nextRow(unsigned char* row)
    {
        if (_rowsRead >= _height)
        {
            std::fprintf(stderr, "[ERROR] PNGReader: Read past the last row\n");
            ExitOnError();
        }
        if (_image)
            std::memcpy(row, _image.get() + std::size_t(_rowsRead) * _rowBytes, _rowBytes);
        else
        {
            png_read_row(_png, row, nullptr);
            // The chunks after the pixel data are read too, so a file cut short after its
            // last row, or a damaged trailing chunk, is not taken for a good one.
            if (_rowsRead + 1 == _height) png_read_end(_png, _endInfo);
        }
        return ++_rowsRead;
    }
} // namespace Quor
