#include <gtest/gtest.h>

#include "ImageFixtures.h"
#include "ImageTestSupport.h"
#include "TestFiles.h"
#include "lib/image/BMP.h"
#include "lib/image/JPEG.h"
#include "lib/image/PBM.h"
#include "lib/image/PNG.h"

using namespace QuorTest;
using Quor::ImageReader;

TEST(ImageReader, ExtensionIsTheLastNonEmptyPieceBetweenDots)
{
    const struct
    {
        const char* name;
        const char* extension;
    } cases[] = {
        {"a.png", "png"},  {"a.PNG", "PNG"},   {"a.png.", "png"}, {"a.png..", "png"}, {"a.tar.gz", "gz"},
        {".bmp", "bmp"},   {"slice", "slice"}, {"", ""},          {"...", ""},        {"dir.d/slice", "d/slice"},
        {"a..jpg", "jpg"}, {"a.", "a"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ImageReader::Extension(c.name), c.extension) << '"' << c.name << '"';
}

TEST(ImageReader, CreatePicksTheReaderByExtensionIgnoringCase)
{
    TempDir dir;
    const std::vector<unsigned char> rgb(2 * 2 * 3, 100);
    const std::string png = PNGBytes(PNGFixture{2, 2, 2, 8, false, rgb, {}, {}});
    const std::string jpeg = JPEGBytes(2, 2, 3, rgb);
    const std::string bmp = BMPBytes(2, 2, rgb);
    const std::string pbm = "P1 2 2 0110";

    enum Kind
    {
        Png,
        Jpeg,
        Bmp,
        Pbm
    };
    const struct
    {
        const char* name;
        Kind kind;
    } cases[] = {
        {"s.png", Png},   {"s.PNG", Png},   {"s.Png", Png}, {"s.png.", Png}, {"s.jpg", Jpeg}, {"s.JPG", Jpeg},
        {"s.jpeg", Jpeg}, {"s.JpEg", Jpeg}, {"s.bmp", Bmp}, {"s.BMP", Bmp},  {"s.pbm", Pbm},  {"s.Pbm", Pbm},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const std::string* bytes[] = {&png, &jpeg, &bmp, &pbm};
        WriteFile(path, *bytes[c.kind]);
        unsigned int width = 0, height = 0, channels = 0;
        std::unique_ptr<ImageReader> reader = ImageReader::Create(path, width, height, channels);
        ASSERT_TRUE(reader);
        EXPECT_EQ(dynamic_cast<Quor::PNGReader*>(reader.get()) != nullptr, c.kind == Png);
        EXPECT_EQ(dynamic_cast<Quor::JPEGReader*>(reader.get()) != nullptr, c.kind == Jpeg);
        EXPECT_EQ(dynamic_cast<Quor::BMPReader*>(reader.get()) != nullptr, c.kind == Bmp);
        EXPECT_EQ(dynamic_cast<Quor::PBMReader*>(reader.get()) != nullptr, c.kind == Pbm);
        EXPECT_EQ(width, 2u);
        EXPECT_EQ(height, 2u);
    }
}

TEST(ImageReader, UnsupportedExtensionsGetNoReaderAndReadColorNamesTheFile)
{
    TempDir dir;
    for (const char* name : {"s.tif", "slice", "s.png.tif", "s.gif", "", "s.pn"})
    {
        SCOPED_TRACE(name);
        // The file exists and holds a good PNG: only the name decides.
        const std::string path = *name ? dir.file(name) : std::string();
        if (*name) WriteRGBPNG(path, 1, 1, {1, 2, 3});
        unsigned int width = 7, height = 7, channels = 7;
        EXPECT_FALSE(ImageReader::Create(path, width, height, channels));
        EXPECT_EXIT(ReadColorImage(path), testing::ExitedWithCode(1),
                    "^\\[ERROR\\] Image\\.cpp \\(Line [0-9]+\\)\n +ImageReader::ReadColor\n +Unsupported image file "
                    "extension: [^\n]*" +
                        Quoted(name) + "\n$");
    }
}

TEST(ImageReader, ReadColorRefusesEmptyAndOversizedImages)
{
    const struct
    {
        const char* header;
        std::string text;
    } cases[] = {
        {"P1 0 3\n", "Empty image \\(0 x 3\\): [^\n]*size\\.pbm"},
        {"P1 3 0\n", "Empty image \\(3 x 0\\): [^\n]*size\\.pbm"},
        {"P4 0 0\n", "Empty image \\(0 x 0\\): [^\n]*size\\.pbm"},
        // width * height * 3 does not fit in 64 bits, let alone in memory
        {"P1 4294967295 4294967295\n", "Image too large \\(4294967295 x 4294967295\\): [^\n]*size\\.pbm"},
        // fits in 64 bits, but not in one array
        {"P1 4294967295 2147483648\n", "Image too large \\(4294967295 x 2147483648\\): [^\n]*size\\.pbm"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.header);
        const std::string path = dir.file("size.pbm");
        WriteFile(path, c.header);
        EXPECT_EXIT(ReadColorImage(path), testing::ExitedWithCode(1),
                    "^\\[ERROR\\] Image\\.cpp \\(Line [0-9]+\\)\n +ImageReader::ReadColor\n +" + c.text + "\n$");
    }
}
