/*
 * Picks a decoder by file name and gathers the rows it delivers into one contiguous array, either
 * three bytes a pixel or one label a pixel. ReadColor and ReadLabels differ in the conversion they
 * hand to _ReadImage, which creates the reader, checks its sizes, reserves memory, then alternates
 * nextRow and the conversion. The sizes mean nothing until the reader is constructed, and
 * _rowsInFile comes after the checks because a reader may divide by the width.
 */
#include "lib/image/Image.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <strings.h>

#include "lib/core/Messages.h"
#include "lib/image/BMP.h"
#include "lib/image/JPEG.h"
#include "lib/image/Label.h"
#include "lib/image/PBM.h"
#include "lib/image/PNG.h"
#include "lib/image/TIFF.h"

namespace Quor
{
    namespace
    {
        // In bytes, 67,108,864: that many colour samples, but 16,777,216 labels where unsigned int
        // has 4 bytes.
        constexpr std::size_t FirstReservation = std::size_t(64) << 20;
    }

    std::string ImageReader::Extension(const std::string& fileName)
    {
        // The last non-empty piece between dots: trailing dots are skipped, then everything
        // after the previous dot (or the whole name when there is none) is the extension.
        std::size_t end = fileName.size();
        while (end > 0 && fileName[end - 1] == '.') --end;
        // For "a.png." the loop leaves end at 5, the search runs back from index 4 and finds the
        // dot at 1, and substr(2, 3) gives "png". The test for 0 keeps end - 1 from wrapping.
        const std::size_t dot = fileName.find_last_of('.', end == 0 ? 0 : end - 1);
        // A name that is empty or all dots leaves end at 0. Begin must then be 0 too, since dot +
        // 1 would exceed end and end - begin would wrap to a huge length.
        const std::size_t begin = (dot == std::string::npos || end == 0) ? 0 : dot + 1;
        return fileName.substr(begin, end - begin);
    }

    long long ImageReader::_BytesLeft(std::FILE* file)
    {
        const long start = std::ftell(file);
        if (start < 0 || std::fseek(file, 0, SEEK_END) != 0) return -1;
        const long end = std::ftell(file);
        // The position goes back before the result is judged, so the caller can go on reading from
        // where it was.
        if (std::fseek(file, start, SEEK_SET) != 0 || end < start) return -1;
        return end - start;
    }

    std::unique_ptr<ImageReader> ImageReader::Create(const std::string& fileName, unsigned int& width,
                                                     unsigned int& height, unsigned int& channels, Report& report)
    {
        // The sizes are filled in by the chosen reader's constructor, so with an unsupported
        // extension they keep the caller's values.
        const std::string ext = Extension(fileName);
        const char* e = ext.c_str();
        if (!strcasecmp(e, "jpeg") || !strcasecmp(e, "jpg"))
            return std::make_unique<JPEGReader>(fileName, width, height, channels);
        if (!strcasecmp(e, "png")) return std::make_unique<PNGReader>(fileName, width, height, channels, report);
        if (!strcasecmp(e, "bmp")) return std::make_unique<BMPReader>(fileName, width, height, channels);
        if (!strcasecmp(e, "pbm")) return std::make_unique<PBMReader>(fileName, width, height, channels);
        if (!strcasecmp(e, "tif") || !strcasecmp(e, "tiff"))
            return std::make_unique<TIFFReader>(fileName, width, height, channels);
        return nullptr;
    }

    template <typename Out, typename Convert>
    std::unique_ptr<Out[]> ImageReader::_ReadImage(const std::string& fileName, unsigned int& width,
                                                   unsigned int& height, Report& report, unsigned int perPixel,
                                                   Convert convert)
    {
        unsigned int channels = 0;
        std::unique_ptr<ImageReader> reader = Create(fileName, width, height, channels, report);
        if (!reader) QUOR_ERROR("ImageReader::ReadColor", "Unsupported image file extension: ", fileName);
        const unsigned int sampleBytes = reader->sampleBytes();
        // Tested ahead of CheckLabelLayout, so two channels get this message whatever the sample
        // size. Three 16-bit channels pass here and are refused by the next call; one 16-bit
        // channel passes both, and ReadColor's conversion turns it down at the first row.
        if (channels != 1 && channels != 3 && channels != 4)
            QUOR_ERROR("ImageReader::ReadColor", "Only one-, three-, or four-channel input supported: ", channels);
        CheckLabelLayout(channels, sampleBytes, "ImageReader::ReadColor", fileName);
        if (width == 0 || height == 0)
            QUOR_ERROR("ImageReader::ReadColor", "Empty image (", width, " x ", height, "): ", fileName);

        // Both factors are below 2^32, so the pixel count cannot overflow; the byte count is
        // checked against what one array may hold before it is formed.
        const std::uint64_t pixels = std::uint64_t(width) * height;
        const std::uint64_t maxBytes = std::uint64_t(std::numeric_limits<std::ptrdiff_t>::max());
        // Dividing the limit avoids forming a product that could overflow. The divisor is the
        // bytes per output pixel: 3 for colours, sizeof(unsigned int) for labels.
        if (pixels > maxBytes / (perPixel * sizeof(Out)))
            QUOR_ERROR("ImageReader::ReadColor", "Image too large (", width, " x ", height, "): ", fileName);
        // A reader that cannot tell answers UINT64_MAX; capping at height keeps the later
        // multiplication by outRow within outCount.
        const std::uint64_t rowsInFile = std::min<std::uint64_t>(height, reader->_rowsInFile());
        const std::size_t outCount = std::size_t(pixels * perPixel);
        const std::size_t outRow = std::size_t(width) * perPixel;
        const std::size_t rowBytes = std::size_t(width) * channels * sampleBytes;

        // The output starts with room for the rows the file can hold (and at least
        // FirstReservation bytes, all of a smaller image) and doubles when a decoded row needs
        // more, so that a header that promises more rows than the file holds reserves little
        // more than the rows the file does hold.
        std::size_t reserved =
            std::min(outCount, std::max({FirstReservation / sizeof(Out), outRow, std::size_t(rowsInFile) * outRow}));
        // The nothrow form returns null, so a failure reaches failAllocation and names the file.
        // The elements start uninitialised; the loop writes them row by row.
        std::unique_ptr<Out[]> pixelsOut(new (std::nothrow) Out[reserved]);
        std::unique_ptr<unsigned char[]> row(new (std::nothrow) unsigned char[rowBytes]);
        auto failAllocation = [&]
        {
            QUOR_ERROR("ImageReader::ReadColor", "Failed to allocate ", outCount * sizeof(Out), " bytes for ", width,
                       " x ", height, " pixels: ", fileName);
        };
        if (!pixelsOut || !row) failAllocation();

        for (unsigned int r = 0; r < height; ++r)
        {
            reader->nextRow(row.get());
            const std::size_t done = std::size_t(r) * outRow;
            // With 10000 x 10000 colours, outRow is 30,000. If 67,108,864 samples were reserved,
            // row 2236 would end at 67,110,000 and the array would grow to 134,217,728; the cap at
            // outCount makes the final array exactly as long as the image.
            if (done + outRow > reserved)
            {
                // Both below 2^63, so the doubling cannot wrap.
                const std::size_t grown = std::min(outCount, std::max(done + outRow, reserved * 2));
                std::unique_ptr<Out[]> larger(new (std::nothrow) Out[grown]);
                if (!larger) failAllocation();
                // Only finished rows are copied. The row just decoded still sits in its own
                // buffer, so growing here loses nothing.
                std::memcpy(larger.get(), pixelsOut.get(), done * sizeof(Out));
                pixelsOut = std::move(larger);
                reserved = grown;
            }
            convert(row.get(), channels, sampleBytes, pixelsOut.get() + done);
        }
        return pixelsOut;
    }

    std::unique_ptr<unsigned char[]> ImageReader::ReadColor(const std::string& fileName, unsigned int& width,
                                                            unsigned int& height, Report& report)
    {
        // The conversion captures width by reference and first runs after Create has set it.
        return _ReadImage<unsigned char>(
            fileName, width, height, report, 3,
            [&](const unsigned char* in, unsigned int channels, unsigned int sampleBytes, unsigned char* out)
            {
                if (sampleBytes != 1)
                    QUOR_ERROR("ImageReader::ReadColor", "16-bit samples are labels, not colours: ", fileName);
                // Plain locals: byte stores may alias anything, which would reload members and
                // references on every pixel.
                const std::size_t pixelsInRow = width;
                // _ReadImage has already limited channels to 1, 3 or 4, which is why the default
                // case can assume 4.
                switch (channels)
                {
                case 3:
                    std::memcpy(out, in, pixelsInRow * 3);
                    break;
                case 1:
                    for (std::size_t x = 0; x < pixelsInRow; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = in[x];
                    break;
                default: // 4: the alpha byte is dropped
                    for (std::size_t x = 0; x < pixelsInRow; ++x)
                        for (int c = 0; c < 3; ++c) out[3 * x + c] = in[4 * x + c];
                    break;
                }
            });
    }

    std::unique_ptr<unsigned int[]> ImageReader::ReadLabels(const std::string& fileName, unsigned int& width,
                                                            unsigned int& height, Report& report)
    {
        // One output per pixel; RowLabels does the packing and checks the layout again on each
        // row.
        return _ReadImage<unsigned int>(
            fileName, width, height, report, 1,
            [&](const unsigned char* in, unsigned int channels, unsigned int sampleBytes, unsigned int* out)
            { RowLabels(in, width, channels, sampleBytes, out, "ImageReader::ReadColor", fileName); });
    }
} // namespace Quor
