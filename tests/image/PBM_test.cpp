#include <gtest/gtest.h>

#include "lib/image/PBM.h"
#include "tests/image/ImageTestSupport.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // 10 x 3 pixels as "0"/"1" rows. The first raw byte, 0x0A, is itself a white-space
    // character, so a reader that skipped blanks after the height would lose it.
    const unsigned int W = 10, H = 3;
    const char* const Rows[H] = {"0000101011", "1100000001", "0111111110"};

    // MSB first, rows padded to whole bytes; the pad bits are set so that they would show.
    std::string PackedRaster()
    {
        std::string raster;
        for (const char* row : Rows)
        {
            unsigned char bytes[2] = {0, 0x3F};
            for (unsigned int x = 0; x < W; ++x)
                if (row[x] == '1') bytes[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
            raster.append(reinterpret_cast<const char*>(bytes), 2);
        }
        return raster;
    }

    // One grey value per pixel: `one` for "1", `zero` for "0", in all three colour bytes.
    std::vector<unsigned char> Expected(unsigned char zero, unsigned char one)
    {
        std::vector<unsigned char> rgb;
        for (const char* row : Rows)
            for (unsigned int x = 0; x < W; ++x) rgb.insert(rgb.end(), 3, row[x] == '1' ? one : zero);
        return rgb;
    }

    std::string Error(const char* function, const std::string& text)
    {
        return "^\\[ERROR\\] PBM\\.cpp \\(Line [0-9]+\\)\n +" + Quoted(function) + "\n +" + text + "\n$";
    }
} // namespace

TEST(PBMReader, RawBitsGiveZeroAnd255)
{
    const std::string raster = PackedRaster();
    ASSERT_EQ(raster[0], '\n');
    const std::string files[] = {
        "P4\n10 3\n" + raster,
        "P4 10 3 " + raster,
        "# made by hand\nP4\n# width\n10\n# height\n3\t" + raster,
    };
    TempDir dir;
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file.substr(0, file.size() - raster.size()));
        const std::string path = dir.file("raw.pbm");
        WriteFile(path, file);
        unsigned int width = 0, height = 0, channels = 0;
        {
            Quor::PBMReader probe(path, width, height, channels);
        }
        EXPECT_EQ(channels, 1u);
        const DecodedImage image = ReadColorImage(path);
        EXPECT_EQ(image.width, W);
        EXPECT_EQ(image.height, H);
        EXPECT_EQ(image.rgb, Expected(0, 255));
    }
}

TEST(PBMReader, PlainCharactersKeepTheirCodes)
{
    const std::string files[] = {
        "P1\n10 3\n0 0 0 0 1 0 1 0 1 1\n1 1 0 0 0 0 0 0 0 1\n0 1 1 1 1 1 1 1 1 0\n",
        "P1\n10 3\n000010101111000000010111111110",               // no white space at all
        "P1 10 3\n00001\r\n01011 110\t000\n0001 01111111 10\n\n", // rows not at line breaks
        "P1 # plain form\n10 # width\n# a whole comment line\n3\n000010101111000000010111111110",
        "P1x 10 3 000010101111000000010111111110", // the magic word's tail is not examined
    };
    TempDir dir;
    for (const std::string& file : files)
    {
        SCOPED_TRACE(file);
        const std::string path = dir.file("plain.pbm");
        WriteFile(path, file);
        const DecodedImage image = ReadColorImage(path);
        EXPECT_EQ(image.width, W);
        EXPECT_EQ(image.height, H);
        EXPECT_EQ(image.rgb, Expected(48, 49));
    }
}

TEST(PBMReader, OtherPlainCharactersAreStoredAsTheirCodes)
{
    TempDir dir;
    const std::string path = dir.file("odd.pbm");
    WriteFile(path, "P1 3 1 0 2 A");
    unsigned int width = 0, height = 0, channels = 0;
    EXPECT_EQ(ReadAllRows(path, width, height, channels), (std::vector<unsigned char>{'0', '2', 'A'}));
}

TEST(PBMReader, BadHeadersAndShortRastersAreErrors)
{
    const std::string ctor = "PBMReader::PBMReader", row = "PBMReader::nextRow";
    const std::string raster = PackedRaster();
    const struct
    {
        const char* name;
        std::string bytes;
        std::string function;
        std::string text;
    } cases[] = {
        {"empty file", "", ctor, "Failed to read next string"},
        {"only a comment", "# nothing here\n", ctor, "Failed to read next string"},
        {"not P", "Q1 1 1 0", ctor, "Failed to read magic number: Q1"},
        {"grey map", "P2 1 1 0", ctor, "Failed to read magic number: P2"},
        {"P alone", "P 1 1 0", ctor, "Failed to read magic number: P"},
        {"no width", "P1\n", ctor, "Failed to read width"},
        {"width not a number", "P1 x 1 0", ctor, "Failed to read width"},
        {"negative width", "P1 -3 1 000", ctor, "Failed to read width"},
        {"width beyond 32 bits", "P1 4294967296 1 0", ctor, "Failed to read width"},
        {"no height", "P1 3", ctor, "Failed to read height"},
        {"height with trailing text", "P1 3 1x 000", ctor, "Failed to read height"},
        {"plain raster ends early", "P1 3 2 0 1 0 1", row, "Failed to read 1-th character from line"},
        {"raw raster ends early", "P4 10 3\n" + raster.substr(0, 5), row, "Failed to read row 2"},
        {"raw raster missing", "P4 10 3", row, "Failed to read row 0"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("bad.pbm");
        WriteFile(path, c.bytes);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }),
                     Error(c.function.c_str(), Quoted(c.text)));
    }
}

// Found by fuzzing: sizes up to 2^32 - 1 in a header of a few bytes. ReadColor learns from the
// file's length that rows are missing before it allocates them, and reports the first missing
// row or pixel just as reading up to it would.
TEST(PBMReader, HeadersThatPromiseMoreThanTheFileHoldsFailFast)
{
    const std::string row = "PBMReader::nextRow";
    const struct
    {
        const char* name;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"plain, 10^10 pixels", "P1 100000 100000\n0 1\n1", "Failed to read 3-th character from line"},
        {"plain, one row of 4 billion", "P1 4000000000 1\n0101", "Failed to read 4-th character from line"},
        // Only non-blank characters are pixels: 5 of them, so the sixth, column 2 of row 1, is missing.
        {"plain, blanks between", "P1 4 100000000\n0 1\t0\n\n1\r\n1 \n", "Failed to read 1-th character from line"},
        {"plain, raster missing", "P1 3000000000 1000000000\n", "Failed to read 0-th character from line"},
        {"raw, 10^10 pixels", "P4 80000 80000\n" + std::string(25000, '\x55'), "Failed to read row 2"},
        {"raw, one row of 4 billion", "P4 4000000000 1\n\x01", "Failed to read row 0"},
        {"raw, a billion rows", "P4 8 1000000000\n" + std::string(17, '\xF0'), "Failed to read row 17"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("huge.pbm");
        WriteFile(path, c.bytes);
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorWithLittleMemory(path); }),
                     Error(row.c_str(), Quoted(c.text)));
    }
}

TEST(PBMReader, MissingFileIsAnError)
{
    TempDir dir;
    const std::string path = dir.file("absent.pbm");
    EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { ReadColorImage(path); }),
                 Error("PBMReader::PBMReader", "PBMInitRead: Failed to open: [^\n]*/absent\\.pbm"));
}
