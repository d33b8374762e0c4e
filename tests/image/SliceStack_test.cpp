/*
 * Checks how a list of image files becomes one grid of packed integer labels: file z fills slice
 * z, and each pixel's red, green and blue become one number. Most tests write small images, stack
 * them and compare labels with PackLabel; the others look at error texts, progress and notes.
 * CountingReport records what the stacking sends to its report, with a counter shared by all the
 * meters it hands out. The last test repeats the work with several thread counts to show that the
 * result does not depend on them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/core/WorkerThreads.h"
#include "lib/image/SliceStack.h"
#include "tests/image/ImageTestSupport.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/RecordingReport.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;
using Quor::PackLabel;
using Quor::StackSlices;

namespace
{
    // Keeps the notes and counts how far the meters were advanced.
    struct CountingReport : RecordingReport
    {
        std::vector<std::string> notes;
        std::vector<std::uint64_t> totals;
        // Shared with each meter, so the counter lives as long as either side needs it. It is
        // atomic because slices may be decoded on several workers.
        std::shared_ptr<std::atomic<std::uint64_t>> advanced = std::make_shared<std::atomic<std::uint64_t>>(0);

        void note(std::string_view line) override { notes.emplace_back(line); }
        std::unique_ptr<Quor::ProgressMeter> progress(std::string label, std::uint64_t total) override
        {
            // The base class records the label, which the tests read back from meters. The meter
            // it returns is discarded in favour of the counting one below.
            RecordingReport::progress(std::move(label), total);
            totals.push_back(total);
            struct Meter : Quor::ProgressMeter
            {
                std::shared_ptr<std::atomic<std::uint64_t>> count;
                void advance(std::uint64_t units) override { *count += units; }
            };
            auto meter = std::make_unique<Meter>();
            meter->count = advanced;
            return meter;
        }
    };

    // An RGB image whose pixel (x, y) has the colour colour(x, y), as red, green, blue.
    template <typename Colour>
    std::vector<unsigned char> Pixels(unsigned int width, unsigned int height, Colour colour)
    {
        // Pixels are appended row by row with x running fastest, the order in which the image
        // writers expect them.
        std::vector<unsigned char> rgb;
        for (unsigned int y = 0; y < height; y++)
            for (unsigned int x = 0; x < width; x++)
            {
                const std::array<unsigned char, 3> c = colour(x, y);
                rgb.insert(rgb.end(), c.begin(), c.end());
            }
        return rgb;
    }

    std::array<unsigned char, 3> SliceColour(unsigned int x, unsigned int y, unsigned int z)
    {
        // Each channel depends on the coordinates differently, so swapped axes or channels show
        // up. Pixel (2, 1) of slice 3 is (83, 30, 252), label 0x531EFC. In the 5 x 3 x 4 stack
        // used here no value passes 255.
        return {static_cast<unsigned char>(x * 40 + z), static_cast<unsigned char>(y * 30),
                static_cast<unsigned char>(255 - z)};
    }
} // namespace

TEST(PackLabel, PacksRedGreenBlueIntoOneInteger)
{
    const struct
    {
        unsigned int red, green, blue, label;
    } cases[] = {
        {0, 0, 0, 0x000000},
        {255, 0, 0, 0xFF0000},
        {0, 255, 0, 0x00FF00},
        {0, 0, 255, 0x0000FF},
        {255, 255, 255, 0xFFFFFF},
        {0x12, 0x34, 0x56, 0x123456},
        // Components above 255 run into the neighbouring colour's bits.
        {0, 256, 0, 0x010000},
        {0, 0, 256, 0x000100},
        {1, 0, 0x100, 0x010100},
        {256, 0, 0, 0x1000000},
    };
    // The cases above include inputs over 255, which are not clamped or masked: red 256 sets bit
    // 24, just above the usual 24-bit label.
    for (const auto& c : cases)
        EXPECT_EQ(PackLabel(c.red, c.green, c.blue), c.label) << c.red << " " << c.green << " " << c.blue;
    // Also requires PackLabel to be usable in constant expressions.
    static_assert(PackLabel(255, 0, 0) == 0xFF0000);
}

TEST(StackSlices, SliceZIsImageZWithEveryPixelPacked)
{
    TempDir dir;
    // Three different sizes, so that an exchange of two axes cannot go unnoticed.
    const unsigned int W = 5, H = 3, D = 4;
    std::vector<std::string> names;
    for (unsigned int z = 0; z < D; z++)
    {
        const auto rgb = Pixels(W, H, [z](unsigned int x, unsigned int y) { return SliceColour(x, y, z); });
        // PNG and BMP slices mixed: every reader goes through the same stacking.
        if (z % 2)
        {
            names.push_back(dir.file("slice" + std::to_string(z) + ".bmp"));
            WriteFile(names.back(), BMPBytes(W, H, rgb));
        }
        else
        {
            names.push_back(dir.file("slice" + std::to_string(z) + ".png"));
            WriteRGBPNG(names.back(), W, H, rgb);
        }
    }
    const Quor::RegularGrid<unsigned int, 3> labels = StackSlices(names);
    // Stops the test on a wrong size, because the loops below index the grid up to W, H and D.
    ASSERT_EQ(labels.res, (std::array<unsigned int, 3>{W, H, D}));
    for (unsigned int z = 0; z < D; z++)
        for (unsigned int y = 0; y < H; y++)
            for (unsigned int x = 0; x < W; x++)
            {
                const auto c = SliceColour(x, y, z);
                EXPECT_EQ(labels(x, y, z), PackLabel(c[0], c[1], c[2])) << x << " " << y << " " << z;
            }
}

TEST(StackSlices, GreyAndBitmapSlicesGiveTheirGreyInEveryChannel)
{
    TempDir dir;
    const std::string pbm = dir.file("bits.pbm");
    WriteFile(pbm, "P1 3 1 0 1 0");
    // The same file is listed twice, which gives a volume two slices deep; a name may occur more
    // than once.
    const Quor::RegularGrid<unsigned int, 3> labels = StackSlices({pbm, pbm});
    ASSERT_EQ(labels.res, (std::array<unsigned int, 3>{3, 1, 2}));
    for (unsigned int z = 0; z < 2; z++)
    {
        // Plain PBM characters keep their codes: '0' is 48 and '1' is 49.
        EXPECT_EQ(labels(0, 0, z), PackLabel('0', '0', '0'));
        EXPECT_EQ(labels(1, 0, z), PackLabel('1', '1', '1'));
        EXPECT_EQ(labels(2, 0, z), PackLabel('0', '0', '0'));
    }
}

TEST(StackSlices, NoImagesGiveAnEmptyVolume)
{
    CountingReport report;
    // An empty list is not an error: the result has no samples and a null pointer, and the meter
    // is still announced.
    const Quor::RegularGrid<unsigned int, 3> labels = StackSlices({}, report);
    EXPECT_EQ(labels.sampleCount(), 0u);
    EXPECT_EQ(labels.samples(), nullptr);
    EXPECT_EQ(report.meters, std::vector<std::string>{"Reading slices"});
}

TEST(StackSlices, ASliceOfAnotherSizeIsRefusedWithBothSizes)
{
    TempDir dir;
    // Only the size matters in this test, so every byte of the image is 9.
    const auto write = [&](const std::string& name, unsigned int width, unsigned int height)
    {
        const std::string path = dir.file(name);
        WriteRGBPNG(path, width, height, std::vector<unsigned char>(std::size_t(width) * height * 3, 9));
        return path;
    };
    const std::string base = write("base.png", 16, 16);
    // The first image sets the size that the others must have. In the last case the wide image
    // comes first, so the 16 x 16 one is refused, and the message gives the refused size before
    // the expected one.
    const struct
    {
        std::vector<std::string> names;
        std::string text;
    } cases[] = {
        {{base, base, write("narrow.png", 8, 16)},
         "Image\\[2\\] resolution doesn't match: \\( 8 , 16 \\) != \\( 16 , 16 \\)"},
        {{base, write("short.png", 16, 15)},
         "Image\\[1\\] resolution doesn't match: \\( 16 , 15 \\) != \\( 16 , 16 \\)"},
        {{write("wide.png", 17, 2), base}, "Image\\[1\\] resolution doesn't match: \\( 16 , 16 \\) != \\( 17 , 2 \\)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        CountingReport report;
        // The line number in the message is matched as any digits, so edits to SliceStack.cpp do
        // not break the test.
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { (void)StackSlices(c.names, report); }),
                     "^\\[ERROR\\] SliceStack\\.cpp \\(Line [0-9]+\\)\n {8}main\n {8}" + c.text + "\n$");
    }
}

TEST(StackSlices, AReaderErrorComesThroughAsTheReaderSaysItWithTheSliceAndFile)
{
    TempDir dir;
    // A readable image comes first, so the failure is at index 1; the message counts slices from
    // zero, hence "slice 1 of 2".
    const std::string good = dir.file("good.png");
    WriteRGBPNG(good, 2, 2, std::vector<unsigned char>(12, 1));
    const std::string absent = dir.file("absent.png");
    EXPECT_PRED2(MatchesRegex,
                 ErrorOutput(
                     [&] {
                         (void)StackSlices({good, absent});
                     }),
                 "^\\[ERROR\\] PNGReader: Failed to open file for reading: [^\n]*/absent\\.png \\(slice 1 of 2: "
                 "[^\n]*/absent\\.png\\)\n$");
}

TEST(StackSlices, CountsTheSlicesOnItsMeterAndSendsTheReadersNotesToTheReport)
{
    TempDir dir;
    PNGFixture palette;
    palette.width = palette.height = 2;
    palette.colorType = 3;
    // Four indices into a palette of two colours, red and blue: the top row is red, blue and the
    // bottom row blue, red.
    palette.rows = {0, 1, 1, 0};
    palette.palette = {255, 0, 0, 0, 0, 255};
    const std::string indexed = dir.file("palette.png");
    WritePNG(indexed, palette);
    const std::string plain = dir.file("plain.png");
    WriteRGBPNG(plain, 2, 2, std::vector<unsigned char>(12, 200));

    CountingReport report;
    // Both streams are captured to show that notes and progress reach only the report.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const Quor::RegularGrid<unsigned int, 3> labels = StackSlices({indexed, plain, indexed}, report);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(report.meters, std::vector<std::string>{"Reading slices"});
    // One meter with a total of three, one unit per slice; the counter must reach exactly that
    // total.
    EXPECT_EQ(report.totals, std::vector<std::uint64_t>{3});
    EXPECT_EQ(*report.advanced, 3u);
    // Slices 0 and 2 are the palette image and send one note each. The notes are equal, so the
    // check does not depend on which slice is decoded first.
    EXPECT_EQ(report.notes, std::vector<std::string>(2, "Expanding PNG color pallette"));
    EXPECT_TRUE(report.stages.empty());
    EXPECT_EQ(labels(0, 0, 0), PackLabel(255, 0, 0));
    // Pixel (1, 0) has index 1, which is blue.
    EXPECT_EQ(labels(1, 0, 2), PackLabel(0, 0, 255));
    EXPECT_EQ(labels(1, 1, 1), PackLabel(200, 200, 200));
}

// The slices are decoded on many workers; each still lands in its own place, and of two broken
// slices the first is the one reported, as when they are read one after another.
TEST(StackSlices, SlicesReadOnManyWorkersKeepTheirPlaceAndTheFirstFailure)
{
    TempDir dir;
    const unsigned int depth = 30;
    std::vector<std::string> names;
    for (unsigned int z = 0; z < depth; z++)
    {
        names.push_back(dir.file("s" + std::to_string(z) + ".png"));
        // 3 * 2 pixels of three bytes, all equal to the slice number, so each label tells which
        // slice it came from.
        WriteRGBPNG(names.back(), 3, 2, std::vector<unsigned char>(18, static_cast<unsigned char>(z)));
    }
    // One worker reads in sequence, 7 does not divide the 30 slices evenly, and 64 is more than
    // there are slices.
    for (const int threads : {1, 7, 64})
    {
        // Needs a name: an unnamed temporary would be destroyed at the end of this statement,
        // before any slice is read.
        const Quor::ScopedWorkerThreads workers(threads);
        const Quor::RegularGrid<unsigned int, 3> labels = StackSlices(names);
        // Addresses the grid as a flat array with 3 * 2 = 6 labels per slice, so slice 4 starts at
        // label 24.
        for (unsigned int z = 0; z < depth; z++)
            for (unsigned int i = 0; i < 6; i++)
                ASSERT_EQ(labels[z * 6 + i], Quor::PackLabel(z, z, z)) << "slice " << z << " threads " << threads;

        // Works on a copy, because names must still be complete for the next thread count.
        std::vector<std::string> broken = names;
        broken[11] = dir.file("absent11.png");
        broken[23] = dir.file("absent23.png");
        // Slice 11 must be reported even if a worker reaches the missing slice 23 first.
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { (void)StackSlices(broken); }),
                     "^\\[ERROR\\] PNGReader: Failed to open file for reading: [^\n]*/absent11\\.png \\(slice 11 of "
                     "30: [^\n]*\\)\n$")
            << threads;
    }
}
