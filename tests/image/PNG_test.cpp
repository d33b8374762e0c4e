/*
 * Checks the PNG reader by writing small generated images to a temporary directory, reading them
 * back, and comparing the pixels or the error text. MakeFixture supplies both sides of a decoding
 * test: the stored samples and the RGB they must decode to. The failure tests start from unusual
 * formats, or from good PNG bytes that are cut, flipped or given a new header, and match the text
 * that ErrorOutput returns against a regular expression. Pixel data is pseudo-random but
 * repeatable, so a failing case fails the same way on each run.
 */
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/image/PNG.h"
#include "tests/image/ImageTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // Bytes that differ from pixel to pixel and channel to channel.
    std::vector<unsigned char> Pattern(std::size_t count, unsigned int seed)
    {
        // A linear congruential generator on wrapping 32-bit arithmetic, so one seed gives the
        // same bytes on every platform where unsigned int has 32 bits.
        std::vector<unsigned char> bytes(count);
        unsigned int state = seed * 2654435761u + 1;
        for (auto& b : bytes)
        {
            // The output comes from bits 16 to 23 because the low bits of such a generator repeat
            // quickly: the lowest one merely alternates between 0 and 1.
            state = state * 1103515245u + 12345u;
            b = static_cast<unsigned char>(state >> 16);
        }
        return bytes;
    }

    // A report that keeps the readers' notes.
    struct NoteRecorder : Quor::Report
    {
        std::vector<std::string> notes;
        // Copies the characters, since a string_view does not keep the caller's buffer alive.
        void note(std::string_view line) override { notes.emplace_back(line); }
    };

    const unsigned int W = 13, H = 7; // odd sizes: uneven interlace passes, rows not whole bytes of bits

    // Stored and delivered channel counts differ for palettes: one index byte per pixel in the
    // file becomes three channels, or four when the palette has transparency.
    struct ColourCase
    {
        const char* name;
        int colorType;
        unsigned int storedChannels; // samples per pixel in the file (1 for palette indices)
        bool palette;
        bool transparency;
        unsigned int readerChannels; // what the reader delivers
    };

    // Tests below pick entries by position (1 is rgb, 3 is palette, 4 is palette with
    // transparency), so a new case belongs at the end.
    const ColourCase ColourCases[] = {
        {"grey", PNG_COLOR_TYPE_GRAY, 1, false, false, 1},
        {"rgb", PNG_COLOR_TYPE_RGB, 3, false, false, 3},
        {"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 4, false, false, 4},
        {"palette", PNG_COLOR_TYPE_PALETTE, 1, true, false, 3},
        {"palette+tRNS", PNG_COLOR_TYPE_PALETTE, 1, true, true, 4},
    };

    // The fixture and the RGB image it stands for, worked out from the stored samples.
    PNGFixture MakeFixture(const ColourCase& c, bool interlaced, std::vector<unsigned char>& expectedRGB)
    {
        PNGFixture image;
        image.width = W;
        image.height = H;
        image.colorType = c.colorType;
        image.interlaced = interlaced;
        // Rows are packed without padding or filter bytes: 13 * 7 * 3 = 273 bytes for rgb. The
        // seeds 7, 11 and 13 differ so that indices, colours and alpha do not mirror each other.
        image.rows = Pattern(std::size_t(W) * H * c.storedChannels, 7);
        if (c.palette)
        {
            // All 256 entries are filled because the pattern can produce any byte as an index; a
            // shorter palette would leave some pixels without a colour.
            image.palette = Pattern(256 * 3, 11);
            if (c.transparency) image.paletteAlpha = Pattern(256, 13);
        }
        expectedRGB.clear();
        for (std::size_t p = 0; p < std::size_t(W) * H; ++p)
        {
            // Points at the first sample of pixel p. With four stored channels the loop below
            // reads only s[0] to s[2], so alpha is dropped, not blended.
            const unsigned char* s = image.rows.data() + p * c.storedChannels;
            for (int k = 0; k < 3; ++k)
            {
                // Index 5 takes palette bytes 15, 16 and 17. A single grey sample is repeated for
                // red, green and blue.
                if (c.palette)
                    expectedRGB.push_back(image.palette[std::size_t(s[0]) * 3 + k]);
                else
                    expectedRGB.push_back(c.storedChannels == 1 ? s[0] : s[k]);
            }
        }
        return image;
    }
} // namespace

TEST(PNGReader, DecodesEveryEightBitColourTypePlainAndInterlaced)
{
    TempDir dir;
    for (const ColourCase& c : ColourCases)
        for (bool interlaced : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (interlaced ? " interlaced" : ""));
            std::vector<unsigned char> expected;
            const std::string path = dir.file("image.png");
            WritePNG(path, MakeFixture(c, interlaced, expected));

            // Capturing starts before the first reader is made, so output from its constructor
            // counts as well.
            testing::internal::CaptureStdout();
            NoteRecorder report;
            unsigned int width = 0, height = 0, channels = 0;
            {
                // The constructor alone fills in the sizes and the channel count. The inner block
                // ends this reader before the same file is read again.
                Quor::PNGReader probe(path, width, height, channels, report);
            }
            DecodedImage image;
            // ReadColor delivers three channels whatever the file stores, which is why the buffer
            // is measured with a factor of 3 below and not with channels.
            const std::unique_ptr<unsigned char[]> pixels =
                Quor::ImageReader::ReadColor(path, image.width, image.height, report);
            image.rgb.assign(pixels.get(), pixels.get() + std::size_t(image.width) * image.height * 3);
            const std::string out = testing::internal::GetCapturedStdout();

            EXPECT_EQ(channels, c.readerChannels);
            EXPECT_EQ(image.width, W);
            EXPECT_EQ(image.height, H);
            EXPECT_EQ(image.rgb, expected);
            // The library prints nothing: the palette's note goes to the report, once per reader.
            EXPECT_EQ(out, "");
            // Two notes are expected because two readers shared this report: the probe and the one
            // behind ReadColor.
            EXPECT_EQ(report.notes, c.palette ? std::vector<std::string>(2, "Expanding PNG color pallette")
                                              : std::vector<std::string>());
            // Without a report the note goes nowhere.
            testing::internal::CaptureStdout();
            EXPECT_EQ(ReadColorImage(path).rgb, expected);
            EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        }
}

TEST(PNGReader, DeliversTheAlphaOfAPaletteWithTransparency)
{
    TempDir dir;
    std::vector<unsigned char> rgb;
    // Keeps the fixture as well as its RGB, since the expected alpha has to be looked up in the
    // fixture's own tables.
    PNGFixture fixture = MakeFixture(ColourCases[4], false, rgb);
    const std::string path = dir.file("alpha.png");
    WritePNG(path, fixture);
    testing::internal::CaptureStdout();
    unsigned int width = 0, height = 0, channels = 0;
    const std::vector<unsigned char> rows = ReadAllRows(path, width, height, channels);
    // The text is dropped, but the call is needed to end the capture and restore stdout.
    testing::internal::GetCapturedStdout();
    // Must stop the test on failure: the loop steps through rows four bytes at a time and would
    // read wrong places with another channel count.
    ASSERT_EQ(channels, 4u);
    for (std::size_t p = 0; p < std::size_t(W) * H; ++p)
    {
        // The stored byte is a palette index, so pixel p's alpha is found in two steps: rows gives
        // the index, paletteAlpha the value. Delivered pixels are 4 bytes apart, expected ones 3.
        ASSERT_EQ(rows[4 * p + 3], fixture.paletteAlpha[fixture.rows[p]]) << "pixel " << p;
        ASSERT_EQ(rows[4 * p], rgb[3 * p]) << "pixel " << p;
    }
}

TEST(PNGReader, RefusesGreyAlphaAndOtherBitDepths)
{
    // rowBytes is the packed size of one row, rounded up to whole bytes: 13 one-bit pixels need
    // (13 + 7) / 8 = 2 and 13 four-bit ones (13 + 1) / 2 = 7. The messages also show who refuses:
    // 8-bit grey+alpha and 16-bit grey get as far as ImageReader::ReadColor, the others stop in
    // PNGReader.
    const struct
    {
        const char* name;
        int colorType;
        int bitDepth;
        std::size_t rowBytes;
        std::string message;
    } cases[] = {
        {"grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, W * 2,
         "\\[ERROR\\] Image\\.cpp \\(Line [0-9]+\\)\n +ImageReader::ReadColor\n +Only one-, three-, or four-channel "
         "input supported: 2\n"},
        {"16-bit rgb", PNG_COLOR_TYPE_RGB, 16, W * 6, "^\\[ERROR\\] PNGReader: expected 8 bits per channel\n$"},
        {"16-bit grey+alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 16, W * 4,
         "^\\[ERROR\\] PNGReader: expected 8 bits per channel\n$"},
        {"16-bit grey as colour", PNG_COLOR_TYPE_GRAY, 16, W * 2,
         "ImageReader::ReadColor\n +16-bit samples are labels, not colours: [^\n]*refused\\.png\n$"},
        {"1-bit grey", PNG_COLOR_TYPE_GRAY, 1, (W + 7) / 8, "^\\[ERROR\\] PNGReader: expected 8 bits per channel\n$"},
        {"4-bit palette", PNG_COLOR_TYPE_PALETTE, 4, (W + 1) / 2,
         "^\\[ERROR\\] PNGReader: expected 8 bits per channel\n$"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        PNGFixture image;
        image.width = W;
        image.height = H;
        image.colorType = c.colorType;
        image.bitDepth = c.bitDepth;
        image.rows.assign(c.rowBytes * H, 0);
        // Sixteen entries cover every index that four bits can hold.
        if (c.colorType == PNG_COLOR_TYPE_PALETTE) image.palette.assign(16 * 3, 200);
        const std::string path = dir.file("refused.png");
        WritePNG(path, image);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }), c.message);
    }
}

TEST(PNGReader, DamagedFilesEndTheRunWithLibpngsText)
{
    PNGFixture plain;
    std::vector<unsigned char> unused;
    plain = MakeFixture(ColourCases[1], false, unused);
    const std::string good = PNGBytes(plain);
    const std::string goodInterlaced = PNGBytes(MakeFixture(ColourCases[1], true, unused));
    // A PNG chunk is a big-endian length (4 bytes), a type (4), the data and a CRC (4). The search
    // lands on the type, so the length lies in the four bytes before it.
    const std::size_t idat = good.find("IDAT");
    const std::size_t iend = good.find("IEND");
    // The first pixel data chunk's stored checksum: after its type and its data.
    const std::size_t idatLength = (std::size_t(std::uint8_t(good[idat - 4])) << 24) |
                                   (std::size_t(std::uint8_t(good[idat - 3])) << 16) |
                                   (std::size_t(std::uint8_t(good[idat - 2])) << 8) | std::uint8_t(good[idat - 1]);
    // With the type at 37 and 100 data bytes, the checksum starts at 37 + 4 + 100 = 141.
    const std::size_t idatCRC = idat + 4 + idatLength;
    ASSERT_NE(idat, std::string::npos);
    ASSERT_NE(iend, std::string::npos);

    // Takes the bytes by value, so the good image stays intact for the next case. XOR with a
    // nonzero constant is sure to change the byte.
    auto flip = [](std::string bytes, std::size_t at)
    {
        bytes[at] = char(bytes[at] ^ 0x5A);
        return bytes;
    };
    // Offset 16 + 4 is the first byte of the height, changed without updating the header's CRC.
    // Offset idat + 8 is the fifth data byte, past the two-byte zlib header. Cutting at iend - 4
    // also removes the end chunk's length, so the file stops right after the preceding chunk.
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"not a PNG", "P1\n1 1\n0\n", "^\\[ERROR\\] PNGReader: Not a PNG file\n$"},
        {"empty file", "", "^\\[ERROR\\] PNGReader: [^\n]+\n$"},
        {"header CRC", flip(good, 16 + 4), "^\\[ERROR\\] PNGReader: IHDR: CRC error\n$"},
        {"pixel data", flip(good, idat + 8), "^\\[ERROR\\] PNGReader: IDAT: [^\n]+\n$"},
        {"pixel data CRC", flip(good, idatCRC), "^\\[ERROR\\] PNGReader: IDAT: CRC error\n$"},
        {"cut inside the pixel data", good.substr(0, idat + 20), "^\\[ERROR\\] PNGReader: [^\n]+\n$"},
        {"cut before the end chunk", good.substr(0, iend - 4), "^\\[ERROR\\] PNGReader: [^\n]+\n$"},
        {"interlaced, cut", goodInterlaced.substr(0, goodInterlaced.size() / 2), "^\\[ERROR\\] PNGReader: [^\n]+\n$"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.png");
        WriteFile(path, c.bytes);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }), c.message);
    }
}

namespace
{
    // The file with other sizes in its header chunk, whose checksum is made to match.
    std::string WithImageSize(std::string png, std::uint32_t width, std::uint32_t height)
    {
        // Writes big-endian, as PNG requires: 1000000 is 0x000F4240 and becomes the bytes 00 0F 42
        // 40.
        auto put32 = [&](std::size_t at, std::uint32_t v)
        {
            for (int i = 0; i < 4; ++i) png[at + i] = char((v >> (24 - 8 * i)) & 0xFF);
        };
        // Signature (8), length (4), "IHDR" at 12, width at 16, height at 20, 13 data bytes, CRC at 29.
        put32(16, width);
        put32(20, height);
        // Has to come after both sizes are written. The CRC covers the type and the 13 data bytes,
        // 17 in all, but not the length; with a stale value the file would be refused for its
        // header checksum before its size mattered.
        put32(29, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17)));
        return png;
    }
} // namespace

// Found by fuzzing: a header that promises a million by a million pixels over a few bytes of
// pixel data. Rows are decoded one at a time and the output grows with them; an interlaced
// image, decoded whole, is refused when the file could not hold it.
TEST(PNGReader, HeadersThatPromiseMoreThanTheFileHoldsFailFast)
{
    std::vector<unsigned char> unused;
    const std::string plain = PNGBytes(MakeFixture(ColourCases[1], false, unused));
    const std::string interlaced = PNGBytes(MakeFixture(ColourCases[1], true, unused));
    const std::string palette = PNGBytes(MakeFixture(ColourCases[3], false, unused));
    // The pixel data still comes from a 13 x 7 image, 273 bytes once unpacked for RGB, while a
    // single row of a million RGB pixels needs 3000000. So even the one-row cases run short.
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"RGB, plain", WithImageSize(plain, 1000000, 1000000)},
        {"RGB, one row", WithImageSize(plain, 1000000, 1)},
        {"palette, plain", WithImageSize(palette, 1000000, 1000000)},
        {"RGB, interlaced", WithImageSize(interlaced, 1000000, 1000000)},
        {"RGB, interlaced, one row", WithImageSize(interlaced, 1000000, 1)},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("huge.png");
        WriteFile(path, c.bytes);
        // All the cases expect the same text, whether the rows run out while decoding or the
        // interlaced image is refused beforehand.
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorWithLittleMemory(path); }),
                     "^\\[ERROR\\] PNGReader: Not enough image data\n$");
    }
}

TEST(PNGReader, MissingFileIsAnError)
{
    TempDir dir;
    // Nothing is written to this path, so opening it must fail.
    const std::string path = dir.file("absent.png");
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }),
                 "^\\[ERROR\\] PNGReader: Failed to open file for reading: [^\n]*/absent\\.png\n$");
}
