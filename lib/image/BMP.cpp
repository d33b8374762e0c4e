#include "lib/image/BMP.h"

#include <cstring>
#include <utility>

#include "lib/core/Messages.h"

namespace Quor
{
    namespace
    {
        constexpr std::uint64_t PixelDataOffset = 54;

        std::uint32_t Le16(const unsigned char* b) { return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8; }
        std::uint32_t Le32(const unsigned char* b) { return Le16(b) | Le16(b + 2) << 16; }

        [[noreturn]] void Fail(const char* message) { ThrowErrorLine("%s", message); }

        constexpr const char* RowError = "[ERROR] BMPReader::nextRow: Error reading bitmap row\n";
    } // namespace

    BMPReader::BMPReader(const std::string& fileName, unsigned int& width, unsigned int& height, unsigned int& channels)
    {
        _file.reset(std::fopen(fileName.c_str(), "rb"));
        if (!_file)
        {
            ThrowErrorLine("[ERROR] BMPInitRead: Failed to open: %s\n", fileName.c_str());
        }

        // 14-byte file header, then the 40-byte information header; all fields little-endian.
        unsigned char header[54];
        const std::size_t got = std::fread(header, 1, sizeof(header), _file.get());
        if (got < 14 || header[0] != 0x42 || header[1] != 0x4D || Le32(header + 10) != PixelDataOffset)
            Fail("[ERROR] BMPReader::BMPReader: Bad bitmap file header\n");
        if (got < sizeof(header)) Fail("[ERROR] BMPInitReadColor: Bad bitmap file info\n");

        const unsigned char* info = header + 14;
        const std::uint32_t infoSize = Le32(info);
        const std::int32_t signedWidth = std::int32_t(Le32(info + 4));
        const std::int32_t signedHeight = std::int32_t(Le32(info + 8));
        const std::uint32_t planes = Le16(info + 12);
        const std::uint32_t bitsPerPixel = Le16(info + 14);
        const std::uint32_t compression = Le32(info + 16);
        const std::uint32_t imageSize = Le32(info + 20);
        if (infoSize != 40 || signedWidth <= 0 || signedHeight <= 0 || planes != 1 || bitsPerPixel != 24 ||
            compression != 0)
            Fail("[ERROR] BMPInitReadColor: Bad bitmap file info\n");

        _width = unsigned(signedWidth);
        _height = unsigned(signedHeight);
        width = _width;
        height = _height;
        channels = 3;
        _rowLength = (std::uint64_t(_width) * 3 + 3) / 4 * 4;

        // Computed in 64 bits, so a product that wraps cannot pass for the stored size.
        if (_rowLength * _height != imageSize) Fail("[ERROR] BMPReader::BMPReader: Bad bitmap image size\n");
    }

    std::uint64_t BMPReader::_rowsInFile()
    {
        // The first row delivered is the last one stored, so a file that ends inside the pixel
        // data fails at the first row; its length tells so before the rows are allocated. A
        // file whose length cannot be told is left to nextRow.
        if (std::fseek(_file.get(), 0, SEEK_SET) == 0)
        {
            const long long length = _BytesLeft(_file.get());
            if (length >= 0 && std::uint64_t(length) < PixelDataOffset + _rowLength * _height) Fail(RowError);
        }
        return _height;
    }

    unsigned int BMPReader::nextRow(unsigned char* row)
    {
        // The top row of the image is the last one stored. The padding is read too (and thrown
        // away), so that a file cut inside it is not taken for a whole one.
        const std::size_t pixelBytes = std::size_t(_width) * 3;
        const std::size_t padBytes = std::size_t(_rowLength) - pixelBytes;
        unsigned char pad[3];
        bool ok = _rowsRead < _height;
        if (ok)
        {
            const std::uint64_t offset = PixelDataOffset + std::uint64_t(_height - 1 - _rowsRead) * _rowLength;
            ok = std::fseek(_file.get(), long(offset), SEEK_SET) == 0 &&
                 std::fread(row, 1, pixelBytes, _file.get()) == pixelBytes &&
                 std::fread(pad, 1, padBytes, _file.get()) == padBytes && !std::ferror(_file.get());
        }
        if (!ok) Fail(RowError);

        for (std::size_t x = 0; x < pixelBytes; x += 3) std::swap(row[x], row[x + 2]);
        return ++_rowsRead;
    }
} // namespace Quor
