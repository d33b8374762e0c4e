/*
 * Checks that reading a stack of slices in ranges gives the same labels as StackSlices does for
 * the whole stack, and that failures are reported for the right slice. WriteSlices makes the PNG
 * files, and the second test then overwrites some of them with bad content.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <omp.h>

#include "lib/core/Messages.h"
#include "lib/image/SliceStack.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    std::vector<std::string> WriteSlices(const TempDir& dir, unsigned int count, unsigned int w, unsigned int h)
    {
        std::vector<std::string> names;
        for (unsigned int z = 0; z < count; z++)
        {
            std::vector<unsigned char> rgb;
            // Green holds the slice number and red also varies by pixel, so a misplaced slice or
            // pixel changes the label.
            for (unsigned int i = 0; i < w * h; i++)
                rgb.insert(rgb.end(), {(unsigned char)(i * 7 + z), (unsigned char)z, 9});
            names.push_back(dir.file("s" + std::to_string(z) + ".png"));
            WriteRGBPNG(names.back(), w, h, rgb);
        }
        return names;
    }
} // namespace

TEST(SliceRangeReader, RangesGiveTheSlicesOfTheWholeStack)
{
    TempDir dir;
    const std::vector<std::string> names = WriteSlices(dir, 11, 5, 3);
    const Quor::RegularGrid<unsigned int, 3> whole = Quor::StackSlices(names);
    Quor::SliceRangeReader reader(names);
    EXPECT_EQ(reader.width(), 5u);
    EXPECT_EQ(reader.height(), 3u);
    EXPECT_EQ(reader.depth(), 11u);
    // Covers a step backwards, a range ending exactly at slice 11, the last slice alone and the
    // full stack.
    const unsigned int ranges[][2] = {{0, 3}, {2, 1}, {3, 8}, {10, 1}, {0, 11}};
    for (const auto& r : ranges)
    {
        std::vector<unsigned int> out(15 * r[1]);
        reader.read(r[0], r[1], out.data());
        // One slice is 5 * 3 = 15 labels, so a range starting at slice 3 is compared from label
        // 45.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.samples() + 15 * r[0])) << r[0] << " " << r[1];
    }
    // Slices 10 and 11 are asked for, but the last one is 10.
    std::vector<unsigned int> out(15 * 2);
    EXPECT_THROW(reader.read(10, 2, out.data()), Quor::Exception);
}

TEST(SliceRangeReader, TheFirstFailingSliceOfARangeIsNamed)
{
    TempDir dir;
    std::vector<std::string> names = WriteSlices(dir, 9, 4, 4);
    WriteFile(names[5], "not an image");
    WriteFile(names[7], "not one either");
    // 4 x 5 pixels take 60 bytes; the image is readable but one row taller than the others.
    WriteRGBPNG(names[3], 4, 5, std::vector<unsigned char>(60, 1));
    // Construction must succeed although slices 3, 5 and 7 are bad; they only matter once a range
    // includes them.
    Quor::SliceRangeReader reader(names);
    std::vector<unsigned int> out(16 * 9);
    const auto message = [&](unsigned int first, unsigned int count)
    {
        try
        {
            reader.read(first, count, out.data());
        }
        catch (const Quor::Exception& e)
        {
            return std::string(e.what());
        }
        // An empty string means that the read succeeded.
        return std::string();
    };
    // Slices 4 to 8 include both 5 and 7, and the lower one must be named. The next range, 2 to 5,
    // meets the wrong size at 3 before the unreadable 5.
    EXPECT_NE(message(4, 5).find("(slice 5 of 9: " + names[5] + ")"), std::string::npos) << message(4, 5);
    EXPECT_NE(message(2, 4).find("Image[3] resolution doesn't match"), std::string::npos) << message(2, 4);
    EXPECT_EQ(message(0, 3), "");
    EXPECT_THROW(Quor::SliceRangeReader({}), Quor::Exception);
    EXPECT_THROW(Quor::SliceRangeReader({names[5]}), Quor::Exception);
}
