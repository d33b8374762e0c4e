/*
 * Checks TIFF files both as single slices and as a volume made of one file's pages, next to 16-bit
 * PNG. Grey and Wide compute samples from the coordinates, so the same functions fill the files
 * and give the expected labels. The error cases alter a valid page or cut its bytes, then match
 * the message with the file and, where it applies, the page and slice.
 */
#include <gtest/gtest.h>

#include <png.h>

#include <string>
#include <vector>

#include "lib/image/SliceStack.h"
#include "lib/image/TIFFStack.h"
#include "tests/image/ImageTestSupport.h"
#include "tests/image/TIFFFixture.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;
using Quor::PackLabel;

namespace
{
    std::uint32_t Grey(std::uint32_t x, std::uint32_t y) { return (x * 37 + y * 11) & 0xFF; }
    // The offset of 40000 keeps the samples well above 255, so both bytes count: Wide(2, 1) is
    // 48455, or 0xBD47. Swapped bytes would give another label.
    std::uint32_t Wide(std::uint32_t x, std::uint32_t y) { return (x * 4099 + y * 257 + 40000) & 0xFFFF; }
} // namespace

TEST(StackSlices, TIFFAndSixteenBitPNGSlicesGiveTheirLabels)
{
    TempDir dir;
    const unsigned int W = 5, H = 3;
    // A 16-bit PNG stores its samples big-endian.
    PNGFixture png16;
    png16.width = W;
    png16.height = H;
    png16.colorType = PNG_COLOR_TYPE_GRAY;
    png16.bitDepth = 16;
    // The high byte goes first, so 0xBD47 is stored as BD 47; the TIFF fixture stores the same
    // sample as 47 BD.
    for (unsigned int y = 0; y < H; ++y)
        for (unsigned int x = 0; x < W; ++x)
            png16.rows.push_back((unsigned char)(Wide(x, y) >> 8)), png16.rows.push_back((unsigned char)Wide(x, y));
    // The two TIFF names differ in the case of their extension, and both must be recognised.
    const std::string png = dir.file("wide.png"), tif8 = dir.file("grey.tif"), tif16 = dir.file("wide.TIFF");
    WritePNG(png, png16);
    WriteFile(tif8, TIFFBytes({GreyPage(W, H, 8, Grey)}));
    WriteFile(tif16, TIFFBytes({GreyPage(W, H, 16, Wide)}));

    const Quor::RegularGrid<unsigned int, 3> labels = Quor::StackSlices({png, tif8, tif16});
    ASSERT_EQ(labels.res, (std::array<unsigned int, 3>{W, H, 3}));
    for (unsigned int y = 0; y < H; ++y)
        for (unsigned int x = 0; x < W; ++x)
        {
            // A 16-bit sample is the label itself, while an 8-bit grey is repeated in three
            // channels: Grey(2, 1) is 85 and gives 0x555555.
            EXPECT_EQ(labels(x, y, 0), Wide(x, y));
            EXPECT_EQ(labels(x, y, 1), PackLabel(Grey(x, y), Grey(x, y), Grey(x, y)));
            EXPECT_EQ(labels(x, y, 2), Wide(x, y));
        }
}

TEST(TIFFReader, BadFilesAreClearErrorsNamingTheFileAndPage)
{
    TIFFPage huge = GreyPage(4, 4, 8, Grey);
    huge.width = huge.height = 60000; // 3.6 gigapixels declared, 16 bytes stored
    TIFFPage signedPage = GreyPage(4, 4, 16, Wide);
    signedPage.sampleFormat = 2;
    // The page keeps 8 bytes of pixels where 2 x 2 samples of 32 bits need 16, so the expected
    // message also shows that the sample format is refused before the size is checked.
    TIFFPage floatPage = GreyPage(2, 2, 16, Wide);
    floatPage.bitsPerSample = 32;
    floatPage.sampleFormat = 3;
    TIFFPage rgb16 = GreyPage(2, 2, 16, Wide);
    rgb16.photometric = 2;
    const std::string good = TIFFBytes({GreyPage(6, 4, 8, Grey)});
    const std::string twoPages = TIFFBytes({GreyPage(6, 4, 8, Grey), GreyPage(6, 4, 8, Grey)});
    // asVolume selects the entry point below. "truncated pixels" has 6 * 4 = 24 bytes minus 5,
    // hence 19 in its message. "truncated header" stops inside the page directory; its empty
    // pattern accepts any text after the file name.
    const struct
    {
        const char* name;
        std::string bytes;
        bool asVolume;
        std::string message;
    } cases[] = {
        {"not a TIFF", "GIF89a and so on", false, "not a readable TIFF file"},
        {"empty", "", true, "not a readable TIFF file"},
        {"truncated header", good.substr(0, 40), false, ""},
        {"truncated pixels", good.substr(0, good.size() - 5), false,
         "6 x 4 pixels declared, more than the 19 bytes of image data in the file can hold"},
        {"huge declared size", TIFFBytes({huge}), true, "60000 x 60000 pixels declared, more than the 16"},
        {"signed samples", TIFFBytes({signedPage}), false, "only unsigned integer samples are supported"},
        {"float samples", TIFFBytes({floatPage}), true, "only unsigned integer samples are supported"},
        {"16-bit colour", TIFFBytes({rgb16}), false, "unsupported layout: photometric interpretation 2"},
        {"several pages as a slice", twoPages, false, "has 2 pages; a slice is one page"},
        {"pages of two sizes", TIFFBytes({GreyPage(6, 4, 8, Grey), GreyPage(6, 5, 8, Grey)}), true,
         "page 1: size 6 x 5 differs from page 0's 6 x 4"},
        {"a bad second page", TIFFBytes({GreyPage(6, 4, 8, Grey), signedPage}), true,
         "page 1: only unsigned integer samples"},
    };
    TempDir dir;
    const std::string path = dir.file("in.tif");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteFile(path, c.bytes);
        // Catches what is written straight to stderr, apart from the error text that ErrorOutput
        // returns.
        testing::internal::CaptureStderr();
        const std::string error = c.asVolume ? ErrorOutput([&] { (void)Quor::StackTIFFPages(path); })
                                             : ErrorOutput(
                                                   [&] {
                                                       (void)Quor::StackSlices({path, path});
                                                   });
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ""); // libtiff prints nothing
        EXPECT_PRED2(MatchesRegex, error, "^\\[ERROR\\] TIFFReader: [^\n]*/in\\.tif: " + c.message);
        if (!c.asVolume)
        {
            // The bad file is listed twice and the first of the two is named. Errors from
            // StackTIFFPages are not checked for this suffix.
            EXPECT_PRED2(MatchesRegex, error, "\\(slice 0 of 2: [^\n]*in\\.tif\\)\n$");
        }
    }
}
