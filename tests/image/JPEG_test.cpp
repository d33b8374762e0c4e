#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "lib/image/JPEG.h"
#include "tests/image/ImageTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // A smooth ramp, which JPEG at full quality keeps within a level or two.
    std::vector<unsigned char> GreyRamp(unsigned int w, unsigned int h)
    {
        std::vector<unsigned char> grey(std::size_t(w) * h);
        for (unsigned int y = 0; y < h; ++y)
            for (unsigned int x = 0; x < w; ++x)
                grey[std::size_t(y) * w + x] = static_cast<unsigned char>(40 + 4 * x + 3 * y);
        return grey;
    }

    // Flat 16 x 16 tiles of two colours: each tile is whole chroma blocks, so only rounding is lost.
    const unsigned char TileA[3] = {200, 40, 90}, TileB[3] = {30, 180, 220};
    std::vector<unsigned char> ColourTiles(unsigned int w, unsigned int h)
    {
        std::vector<unsigned char> rgb;
        for (unsigned int y = 0; y < h; ++y)
            for (unsigned int x = 0; x < w; ++x)
            {
                const unsigned char* c = ((x / 16 + y / 16) % 2) ? TileB : TileA;
                rgb.insert(rgb.end(), c, c + 3);
            }
        return rgb;
    }

    int MaxDifference(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b)
    {
        int worst = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
        return worst;
    }
} // namespace

TEST(JPEGReader, GreyscaleGivesOneChannelCopiedIntoRedGreenBlue)
{
    TempDir dir;
    const unsigned int w = 24, h = 17;
    const std::vector<unsigned char> grey = GreyRamp(w, h);
    const std::string path = dir.file("grey.jpg");
    WriteFile(path, JPEGBytes(w, h, 1, grey));

    unsigned int width = 0, height = 0, channels = 0;
    {
        Quor::JPEGReader probe(path, width, height, channels);
    }
    EXPECT_EQ(channels, 1u);

    const DecodedImage image = ReadColorImage(path);
    ASSERT_EQ(image.width, w);
    ASSERT_EQ(image.height, h);
    std::vector<unsigned char> expected;
    for (unsigned char g : grey) expected.insert(expected.end(), {g, g, g});
    for (std::size_t p = 0; p < grey.size(); ++p)
    {
        ASSERT_EQ(image.rgb[3 * p], image.rgb[3 * p + 1]) << "pixel " << p;
        ASSERT_EQ(image.rgb[3 * p], image.rgb[3 * p + 2]) << "pixel " << p;
    }
    EXPECT_LE(MaxDifference(image.rgb, expected), 2);
}

TEST(JPEGReader, ColourGivesThreeChannelsInRedGreenBlueOrder)
{
    TempDir dir;
    const unsigned int w = 48, h = 32;
    const std::vector<unsigned char> rgb = ColourTiles(w, h);
    for (const char* name : {"colour.jpg", "colour.JPEG"})
    {
        SCOPED_TRACE(name);
        const std::string path = dir.file(name);
        WriteFile(path, JPEGBytes(w, h, 3, rgb));
        unsigned int width = 0, height = 0, channels = 0;
        const std::vector<unsigned char> rows = ReadAllRows(path, width, height, channels);
        EXPECT_EQ(channels, 3u);
        EXPECT_EQ(width, w);
        EXPECT_EQ(height, h);
        EXPECT_LE(MaxDifference(rows, rgb), 3);
        EXPECT_EQ(ReadColorImage(path).rgb, rows);
    }
}

TEST(JPEGReader, FourComponentsAreDeliveredAndReadColorKeepsTheFirstThree)
{
    TempDir dir;
    const unsigned int w = 32, h = 16;
    std::vector<unsigned char> cmyk;
    for (unsigned int p = 0; p < w * h; ++p)
    {
        const unsigned char* c = (p % w) < 16 ? TileA : TileB;
        cmyk.insert(cmyk.end(), {c[0], c[1], c[2], static_cast<unsigned char>(p % w < 16 ? 10 : 250)});
    }
    const std::string path = dir.file("cmyk.jpg");
    WriteFile(path, JPEGBytes(w, h, 4, cmyk));
    unsigned int width = 0, height = 0, channels = 0;
    const std::vector<unsigned char> rows = ReadAllRows(path, width, height, channels);
    ASSERT_EQ(channels, 4u);
    EXPECT_LE(MaxDifference(rows, cmyk), 3);
    const DecodedImage image = ReadColorImage(path);
    for (std::size_t p = 0; p < std::size_t(w) * h; ++p)
        for (int k = 0; k < 3; ++k) ASSERT_EQ(image.rgb[3 * p + k], rows[4 * p + k]) << "pixel " << p;
}

TEST(JPEGReader, ReaderDroppedBeforeItsLastRowEndsQuietly)
{
    TempDir dir;
    const std::string path = dir.file("partial.jpg");
    WriteFile(path, JPEGBytes(16, 16, 1, GreyRamp(16, 16)));
    unsigned int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> row(16);
    testing::internal::CaptureStderr();
    {
        Quor::JPEGReader reader(path, width, height, channels);
        reader.nextRow(row.data());
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(JPEGReader, BrokenFilesEndTheRun)
{
    const std::string good = JPEGBytes(48, 32, 3, ColourTiles(48, 32));
    ASSERT_GT(good.size(), 400u);
    const std::string premature = "^\\[ERROR\\] JPEGReader: Premature end of JPEG file\n$";
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"cut inside the header", good.substr(0, 100), premature},
        {"cut inside the pixel data", good.substr(0, good.size() / 2 + 150), premature},
        {"end marker missing", good.substr(0, good.size() - 2), premature},
        {"not a JPEG", "hello, world",
         "^Not a JPEG file: starts with 0x68 0x65\n\\[ERROR\\] JPEGReader: JPEG error occured\n$"},
        {"empty file", "", "^Empty input file\n\\[ERROR\\] JPEGReader: JPEG error occured\n$"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("broken.jpg");
        WriteFile(path, c.bytes);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }), c.message);
    }
}

namespace
{
    // Encodings the shared fixture does not make: progressive (several scans, so decoded
    // through a whole-image buffer) and arithmetic-coded. Colour is stored without subsampling.
    std::string LibjpegBytes(unsigned int w, unsigned int h, int components, const std::vector<unsigned char>& pixels,
                             bool progressive, bool arithmetic, int quality)
    {
        jpeg_compress_struct info{};
        jpeg_error_mgr error{};
        info.err = jpeg_std_error(&error);
        jpeg_create_compress(&info);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&info, &buffer, &size);
        info.image_width = w;
        info.image_height = h;
        info.input_components = components;
        info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
        jpeg_set_defaults(&info);
        jpeg_set_quality(&info, quality, TRUE);
        for (int c = 0; c < components; ++c) info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
        if (progressive) jpeg_simple_progression(&info);
        info.arith_code = arithmetic;
        jpeg_start_compress(&info, TRUE);
        for (unsigned int y = 0; y < h; ++y)
        {
            JSAMPROW row = const_cast<unsigned char*>(pixels.data()) + std::size_t(y) * w * components;
            jpeg_write_scanlines(&info, &row, 1);
        }
        jpeg_finish_compress(&info);
        std::string bytes(reinterpret_cast<const char*>(buffer), size);
        std::free(buffer);
        jpeg_destroy_compress(&info);
        return bytes;
    }

    // Where the first scan's compressed data starts.
    std::size_t ScanDataStart(const std::string& jpeg)
    {
        const std::size_t sos = jpeg.find("\xFF\xDA");
        EXPECT_NE(sos, std::string::npos);
        if (sos == std::string::npos) return 0;
        return sos + 2 + (std::size_t(std::uint8_t(jpeg[sos + 2])) << 8 | std::uint8_t(jpeg[sos + 3]));
    }

    // The file with other sizes in its frame header (marker, length, precision, height, width).
    std::string WithFrameSize(std::string jpeg, unsigned int height, unsigned int width)
    {
        std::size_t at = std::string::npos;
        for (const char* marker : {"\xFF\xC0", "\xFF\xC2"}) at = std::min(at, jpeg.find(marker));
        EXPECT_NE(at, std::string::npos);
        if (at == std::string::npos) return jpeg;
        jpeg[at + 5] = char(height >> 8);
        jpeg[at + 6] = char(height & 0xFF);
        jpeg[at + 7] = char(width >> 8);
        jpeg[at + 8] = char(width & 0xFF);
        return jpeg;
    }

    // The file cut `keep` bytes into its first scan's data and closed with an end-of-image marker.
    std::string EndedInTheFirstScan(const std::string& jpeg, std::size_t keep)
    {
        return jpeg.substr(0, ScanDataStart(jpeg) + keep) + "\xFF\xD9";
    }

    // Noise, which leaves plenty of compressed data to damage.
    std::vector<unsigned char> Noise(std::size_t count)
    {
        std::vector<unsigned char> bytes(count);
        unsigned int state = 7;
        for (auto& b : bytes)
        {
            state = state * 1103515245u + 12345u;
            b = static_cast<unsigned char>(state >> 16);
        }
        return bytes;
    }
} // namespace

// Found by fuzzing: frame headers that claim 65500 x 65500 pixels over a few hundred bytes.
// Compressed data that stops at a marker would be padded by libjpeg with made-up rows for the
// whole claimed size (gigabytes, written row by row), so it ends the run like the end of the
// file does; a file with several scans may not make libjpeg reserve a whole-image buffer far
// beyond what its size can fill.
TEST(JPEGReader, HeadersThatPromiseMoreThanTheFileHoldsFailFast)
{
    const std::string baseline = JPEGBytes(48, 32, 3, ColourTiles(48, 32));
    const std::string progressive = LibjpegBytes(48, 32, 3, ColourTiles(48, 32), true, false, 100);
    const std::string grey = JPEGBytes(24, 17, 1, GreyRamp(24, 17));
    const std::string segmentEnded = "^\\[ERROR\\] JPEGReader: Corrupt JPEG data: premature end of data segment\n$";
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"baseline, data ends at a marker", EndedInTheFirstScan(WithFrameSize(baseline, 65500, 65500), 40),
         segmentEnded},
        {"greyscale, data ends at a marker", EndedInTheFirstScan(WithFrameSize(grey, 65500, 65500), 10), segmentEnded},
        {"progressive", WithFrameSize(progressive, 65500, 65500),
         "^Backing store not supported\n\\[ERROR\\] JPEGReader: JPEG error occured\n$"},
        {"progressive, cut", WithFrameSize(progressive, 65500, 65500).substr(0, 300),
         "^Backing store not supported\n\\[ERROR\\] JPEGReader: JPEG error occured\n$"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("huge.jpg");
        WriteFile(path, c.bytes);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorWithLittleMemory(path); }), c.message);
    }

    // The same file at its own size decodes: several scans are no fault in themselves.
    const std::string path = dir.file("progressive.jpg");
    WriteFile(path, progressive);
    EXPECT_LE(MaxDifference(ReadColorImage(path).rgb, ColourTiles(48, 32)), 8);
}

// libjpeg goes on after data that ends early, with zeros in place of the missing data; that is
// no image of the file, so it ends the run. Arithmetic-coded data that stops at a marker is
// continued with zeros by that coding's own convention (encoders drop trailing zero bytes), and
// decodes.
TEST(JPEGReader, DataThatEndsEarlyIsNotPaddedIntoAnImage)
{
    const std::string huffman = JPEGBytes(48, 32, 3, ColourTiles(48, 32));
    const std::string arithmetic = LibjpegBytes(64, 64, 1, Noise(64 * 64), false, true, 90);
    // Bytes of 0xFD in the middle of a coefficient's magnitude: more one-bits than any
    // magnitude has. The place is one of several in a row where the fixture's data takes it so.
    std::string badCode = arithmetic;
    badCode.replace(ScanDataStart(arithmetic) + 593, 16, std::string(16, '\xFD'));
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"Huffman-coded, cut by a marker", EndedInTheFirstScan(huffman, 40),
         "^\\[ERROR\\] JPEGReader: Corrupt JPEG data: premature end of data segment\n$"},
        {"arithmetic-coded, bad code", badCode, "^\\[ERROR\\] JPEGReader: Corrupt JPEG data: bad arithmetic code\n$"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.jpg");
        WriteFile(path, c.bytes);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }), c.message);
    }

    const std::string path = dir.file("zeros.jpg");
    WriteFile(path, EndedInTheFirstScan(arithmetic, 500));
    testing::internal::CaptureStderr();
    const DecodedImage image = ReadColorImage(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 64u);
}

TEST(JPEGReader, MissingFileIsAnError)
{
    TempDir dir;
    const std::string path = dir.file("absent.jpeg");
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }),
                 "^\\[ERROR\\] JPEGReader: Failed to open: [^\n]*/absent\\.jpeg\n$");
}
