#include <gtest/gtest.h>

#include <cstdlib>

#include "ImageFixtures.h"
#include "ImageTestSupport.h"
#include "TestFiles.h"
#include "lib/image/JPEG.h"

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
    for (unsigned char g : grey)
        expected.insert(expected.end(), {g, g, g});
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
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(image.rgb[3 * p + k], rows[4 * p + k]) << "pixel " << p;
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
        EXPECT_EXIT(ReadColorImage(path), testing::ExitedWithCode(1), c.message);
    }
}

TEST(JPEGReader, MissingFileIsAnError)
{
    TempDir dir;
    const std::string path = dir.file("absent.jpeg");
    EXPECT_EXIT(ReadColorImage(path), testing::ExitedWithCode(1),
                "^\\[ERROR\\] JPEGReader: Failed to open: [^\n]*/absent\\.jpeg\n$");
}
