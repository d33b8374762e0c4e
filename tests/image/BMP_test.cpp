/*
 * Tests reading 24-bit BMP files by building them in memory, writing them to a temporary directory
 * and reading them back. Good images must return the pixels they were made from. For damaged
 * headers, short pixel data and a missing file, the error output must match a message that names
 * the step that failed. The damaged files mostly start as a valid 5 x 3 image with one or more
 * header fields overwritten or the tail cut off.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/image/ImageTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // Every byte tells its pixel and channel apart, so flipped rows or swapped channels show.
    std::vector<unsigned char> Distinct(unsigned int w, unsigned int h)
    {
        std::vector<unsigned char> rgb;
        // The row step of 16 keeps values unique up to width 5, where a row spans 15 values: row 0
        // ends at 3 * 4 + 2 + 1 = 15 and row 1 starts at 17. Wider images would repeat values
        // between rows.
        for (unsigned int y = 0; y < h; ++y)
            for (unsigned int x = 0; x < w; ++x)
                for (unsigned int c = 0; c < 3; ++c) rgb.push_back(static_cast<unsigned char>(16 * y + 3 * x + c + 1));
        return rgb;
    }

    // Overwrites four bytes in place, lowest byte first as BMP stores them, so the length stays
    // the same. The string must already reach at + 3.
    void PutLe32(std::string& bytes, std::size_t at, std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xFF);
    }
    void PutLe16(std::string& bytes, std::size_t at, std::uint32_t v)
    {
        bytes[at] = char(v & 0xFF);
        bytes[at + 1] = char((v >> 8) & 0xFF);
    }
} // namespace

TEST(BMPReader, ReadsTopRowFirstInRedGreenBlueWithoutThePadding)
{
    TempDir dir;
    // Widths 1 to 5 need 1, 2, 3, 0 and 1 pad bytes per stored row.
    for (unsigned int w = 1; w <= 5; ++w)
        for (unsigned int h : {1u, 3u})
        {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
            const std::vector<unsigned char> rgb = Distinct(w, h);
            const std::string path = dir.file("image.bmp");
            // The pad value 0xEE cannot occur in the pixels, whose largest value here is 47, so a
            // pad byte that leaks into the result breaks the comparison below.
            WriteFile(path, BMPBytes(w, h, rgb, 0xEE));
            const DecodedImage image = ReadColorImage(path);
            // The sizes need their own checks because the flat pixel vector is equally long for 1
            // x 3 and 3 x 1.
            EXPECT_EQ(image.width, w);
            EXPECT_EQ(image.height, h);
            EXPECT_EQ(image.rgb, rgb);
        }
}

TEST(BMPReader, RefusesHeadersItCannotRead)
{
    const std::string good = BMPBytes(5, 3, Distinct(5, 3));
    // Each call patches a fresh copy of the good file, so a case differs from it in a single field
    // and the expected message belongs to that field.
    auto with32 = [&](std::size_t at, std::uint32_t v)
    {
        std::string b = good;
        PutLe32(b, at, v);
        return b;
    };
    auto with16 = [&](std::size_t at, std::uint32_t v)
    {
        std::string b = good;
        PutLe16(b, at, v);
        return b;
    };
    const std::string header = "^\\[ERROR\\] BMPReader::BMPReader: Bad bitmap file header\n$";
    const std::string info = "^\\[ERROR\\] BMPInitReadColor: Bad bitmap file info\n$";
    const std::string size = "^\\[ERROR\\] BMPReader::BMPReader: Bad bitmap image size\n$";
    // Five pixels take 15 bytes, padded to 16 per stored row, times three rows gives 48.
    const std::uint32_t imageSize = 16 * 3;
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"type BA", with16(0, 0x4142), header},
        {"pixel offset 58", with32(10, 58), header},
        {"shorter than the file header", good.substr(0, 10), header},
        {"shorter than the information header", good.substr(0, 30), info},
        {"info header of 108 bytes", with32(14, 108), info},
        {"width 0", with32(18, 0), info},
        {"negative width", with32(18, 0xFFFFFFFBu), info},
        {"top-down (negative height)", with32(22, 0xFFFFFFFDu), info},
        {"two planes", with16(26, 2), info},
        {"32 bits per pixel", with16(28, 32), info},
        {"8 bits per pixel", with16(28, 8), info},
        {"run-length compression", with32(30, 1), info},
        {"image size 0", with32(34, 0), size},
        {"image size one short", with32(34, imageSize - 1), size},
        {"image size without padding", with32(34, 5 * 3 * 3), size},
        // 0x10000003 rows of 16 bytes are 0x100000030 bytes, which would wrap to the stored 48.
        {"image size that matches only after wrapping", with32(22, 0x10000003u), size},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.bmp");
        WriteFile(path, c.bytes);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }), c.message);
    }
}

TEST(BMPReader, PixelDataThatEndsEarlyIsAnError)
{
    const std::string good = BMPBytes(5, 3, Distinct(5, 3));
    const std::string row = "^\\[ERROR\\] BMPReader::nextRow: Error reading bitmap row\n$";
    TempDir dir;
    // Cut in the padding of the top row (stored last), in its pixels, and in the bottom row.
    for (std::size_t cut : {std::size_t(1), std::size_t(3), std::size_t(8), std::size_t(40)})
    {
        // The pixel data is 48 bytes and its last 16 are the top row: cutting 1 removes just its
        // pad byte, while cutting 40 leaves only 8 bytes of the bottom row.
        SCOPED_TRACE("cut " + std::to_string(cut));
        const std::string path = dir.file("short.bmp");
        WriteFile(path, good.substr(0, good.size() - cut));
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }), row);
    }
}

// Found by fuzzing: an image size field of up to 4 GiB over a file of a few bytes. The first
// row to be read is the last one stored, so the file's length tells at once that it is missing,
// before ReadColor allocates rows of that width.
TEST(BMPReader, HeadersThatPromiseMoreThanTheFileHoldsFailFast)
{
    const std::string good = BMPBytes(5, 3, Distinct(5, 3));
    auto withSize = [&](std::uint32_t width, std::uint32_t height)
    {
        std::string b = good;
        PutLe32(b, 18, width);
        PutLe32(b, 22, height);
        // The size field has to agree with the new dimensions, or the image size check would
        // reject the file before a row is read. Width 1 pads to 4 bytes, and 4 * 0x3FFFFFFF =
        // 0xFFFFFFFC still fits in 32 bits.
        PutLe32(b, 34, std::uint32_t((std::uint64_t(width) * 3 + 3) / 4 * 4 * height));
        return b;
    };
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"one row of 4 GB", withSize(0x50000000u, 1)},
        {"a billion rows", withSize(1, 0x3FFFFFFFu)},
        {"one byte short", good.substr(0, good.size() - 1)},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("huge.bmp");
        WriteFile(path, c.bytes);
        // Expecting the row error also pins the order: a failed allocation ahead of the first row
        // read would not produce this message.
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorWithLittleMemory(path); }),
                     "^\\[ERROR\\] BMPReader::nextRow: Error reading bitmap row\n$");
    }
}

TEST(BMPReader, MissingFileIsAnError)
{
    TempDir dir;
    // The file is never written, so opening it fails. The pattern leaves the directory part open
    // because it depends on the temporary directory.
    const std::string path = dir.file("absent.bmp");
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }),
                 "^\\[ERROR\\] BMPInitRead: Failed to open: [^\n]*/absent\\.bmp\n$");
}
