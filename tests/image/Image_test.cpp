/*
 * Exercises the code shared by the image formats: how a file name selects a reader, and how
 * whole-image reads refuse or fail. The tests build small files in memory, write them to a
 * temporary directory and pass the path to ImageReader::Create, or to ReadColor through
 * ReadColorImage. Where a read should fail, ErrorOutput hands back the error as text, which is
 * matched against a pattern or searched for its tag. Pixel decoding is compared only once, at the
 * end of the last test, to show that a good file still reads after a series of failures.
 */
#include <gtest/gtest.h>

#include "lib/image/BMP.h"
#include "lib/image/JPEG.h"
#include "lib/image/PBM.h"
#include "lib/image/PNG.h"
#include "tests/image/ImageTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;
using Quor::ImageReader;

// Empty pieces are skipped from the end, so "a.png.." still gives "png", and a name without dots
// is its own extension. Letter case is kept here; ignoring it is left to Create. Directory
// separators get no special treatment: "dir.d/slice" splits at its one dot into "dir" and
// "d/slice".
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
    for (const auto& c : cases) EXPECT_EQ(ImageReader::Extension(c.name), c.extension) << '"' << c.name << '"';
}

TEST(ImageReader, CreatePicksTheReaderByExtensionIgnoringCase)
{
    TempDir dir;
    const std::vector<unsigned char> rgb(2 * 2 * 3, 100);
    const std::string png = PNGBytes(PNGFixture{2, 2, 2, 8, false, rgb, {}, {}});
    const std::string jpeg = JPEGBytes(2, 2, 3, rgb);
    const std::string bmp = BMPBytes(2, 2, rgb);
    const std::string pbm = "P1 2 2 0110";

    // The order must match the bytes array in the loop below, which is indexed by these values:
    // Jpeg is 1 and picks &jpeg.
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
        // The four casts are each compared with the expected kind, so a reader of the wrong type
        // fails twice: once for the type it is and once for the type it should have been.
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
    // "s.png.gif" shows that an earlier piece does not count, and "s.pn" that a mere prefix of a
    // known extension is not enough.
    for (const char* name : {"s.gif", "slice", "s.png.gif", "s.tga", "", "s.pn"})
    {
        SCOPED_TRACE(name);
        // The file exists and holds a good PNG: only the name decides.
        const std::string path = *name ? dir.file(name) : std::string();
        if (*name) WriteRGBPNG(path, 1, 1, {1, 2, 3});
        unsigned int width = 7, height = 7, channels = 7;
        // Create reports an unknown extension by returning a null pointer; it is ReadColor that
        // turns this into an error naming the file.
        EXPECT_FALSE(ImageReader::Create(path, width, height, channels));
        // The name goes through Quoted because its dots would otherwise match any character.
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }),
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
        // A piece of regular expression, inserted as it stands, so its parentheses and dots are
        // already escaped.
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
        // Only the header is written. The expected error comes from ReadColor and not from a row
        // read, so the size has to be refused before the absent raster is noticed.
        WriteFile(path, c.header);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }),
                     "^\\[ERROR\\] Image\\.cpp \\(Line [0-9]+\\)\n +ImageReader::ReadColor\n +" + c.text + "\n$");
    }
}

// A caller that catches a reader's error goes on with the next file, so every way a read can
// fail must leave nothing open or allocated behind when its error is thrown, including the
// errors that libpng and libjpeg raise from inside their own calls. Open files are counted here;
// the sanitizer build finds leaked memory. Nothing is printed when the error is raised: its text
// is all in the exception.
TEST(ImageReader, ThrownErrorsLeaveNothingBehind)
{
    const std::vector<unsigned char> rgb(13 * 7 * 3, 90);
    const std::string png = PNGBytes(PNGFixture{13, 7, 2, 8, false, rgb, {}, {}});
    const std::string interlaced = PNGBytes(PNGFixture{13, 7, 2, 8, true, rgb, {}, {}});
    // Colour type 4 is grey with alpha, two bytes a pixel at 8 bits: 13 * 7 * 2 = 182 bytes. The
    // PNG itself is valid; its channel count is what ReadColor rejects.
    const std::string greyAlpha =
        PNGBytes(PNGFixture{13, 7, 4, 8, false, std::vector<unsigned char>(13 * 7 * 2), {}, {}});
    const std::string deep = PNGBytes(PNGFixture{13, 7, 2, 16, false, std::vector<unsigned char>(13 * 7 * 6), {}, {}});
    const std::string jpeg = JPEGBytes(48, 32, 3, std::vector<unsigned char>(48 * 32 * 3, 120));
    const std::string bmp = BMPBytes(5, 3, std::vector<unsigned char>(5 * 3 * 3, 7));
    // The cuts follow the file formats. A PNG's closing IEND chunk takes 12 bytes (length, type
    // and checksum, 4 each), so dropping 12 removes just that chunk while dropping 30 reaches into
    // what precedes it. A JPEG's end marker is 2 bytes.
    const struct
    {
        const char* name;
        const char* file;
        std::string bytes;
    } cases[] = {
        {"PNG: not a PNG (libpng, reading the header)", "a.png", "P1 1 1 0"},
        {"PNG: 16 bits (after the header)", "a.png", deep},
        {"PNG: two channels (ReadColor, reader made)", "a.png", greyAlpha},
        {"PNG: cut in the pixel data (libpng, reading a row)", "a.png", png.substr(0, png.size() - 30)},
        {"PNG: end chunk missing (libpng, after the last row)", "a.png", png.substr(0, png.size() - 12)},
        {"PNG: interlaced, cut (libpng, decoding the whole image)", "a.png",
         interlaced.substr(0, interlaced.size() / 2)},
        {"JPEG: empty (libjpeg, in the data source)", "a.jpg", ""},
        {"JPEG: not a JPEG (libjpeg, reading the header)", "a.jpg", "hello, world"},
        {"JPEG: cut in the header", "a.jpg", jpeg.substr(0, 100)},
        {"JPEG: cut in the pixel data (reading a row)", "a.jpg", jpeg.substr(0, jpeg.size() / 2 + 150)},
        {"JPEG: end marker missing (after the last row)", "a.jpg", jpeg.substr(0, jpeg.size() - 2)},
        {"BMP: bad header", "a.bmp", "BA" + bmp.substr(2)},
        {"BMP: pixel data cut", "a.bmp", bmp.substr(0, bmp.size() - 4)},
        {"PBM: bad magic number", "a.pbm", "P2 1 1 0"},
        {"PBM: plain raster cut", "a.pbm", "P1 3 2 0 1 0 1"},
        {"PBM: raw raster cut", "a.pbm", "P4 10 3\n\x01\x02\x03"},
        {"PBM: empty image (ReadColor)", "a.pbm", "P1 0 3\n"},
        {"unsupported extension", "a.gif", "GIF89a"},
        {"missing file", "absent.png", ""},
    };
    TempDir dir;
    // Counting opens a descriptor of its own for the directory listing, but it does so in both
    // counts and cancels out.
    const std::size_t openBefore = OpenFileCount();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.file);
        // Several cases share a file name, so the previous one's file is removed first. For
        // "absent.png" there is nothing to remove, which is not an error, and nothing is written
        // afterwards either.
        std::filesystem::remove(path);
        if (std::string(c.file) != "absent.png") WriteFile(path, c.bytes);
        // Each capture has to be ended by its GetCaptured call before the next round, since
        // googletest allows only one capture per stream at a time.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const std::string error = ErrorOutput([&] { ReadColorImage(path); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        // Looser than the check on standard output: other text may appear here, but not the tagged
        // error, which has to be in the returned text instead.
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("[ERROR]"), std::string::npos);
        EXPECT_NE(error.find("[ERROR]"), std::string::npos) << error;
    }
    // Compared once after all the cases, so a mismatch shows that some read left a descriptor open
    // but not which one.
    EXPECT_EQ(OpenFileCount(), openBefore);

    // Nothing half-done stays behind to spoil the next read.
    const std::string path = dir.file("good.png");
    // These are the same bytes whose shortened copies failed above. PNG is lossless, so all 13 * 7
    // * 3 = 273 colour bytes must come back exactly.
    WriteFile(path, png);
    const DecodedImage image = ReadColorImage(path);
    EXPECT_EQ(image.rgb, rgb);
}
