#include <gtest/gtest.h>

#include "lib/core/CmdLineParser.h"
#include "tests/image/ImageTestSupport.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

// The stack in data/stack is a red ball of radius 7 around (15.5, 15.5, 7.5) on black, 16 slices
// of 32 x 32 pixels, listed in order by slices.txt with paths from the repository root.
TEST(SampleStack, SlicesShowTheRedBallOnBlack)
{
    const std::string root = QUOR_SOURCE_DIR;
    const std::vector<std::string> names = Quor::ReadLines(root + "/data/stack/slices.txt");
    ASSERT_EQ(names.size(), 16u);
    std::size_t red = 0;
    for (unsigned int z = 0; z < names.size(); ++z)
    {
        char expectedName[32];
        std::snprintf(expectedName, sizeof(expectedName), "data/stack/slice%02u.png", z);
        ASSERT_EQ(names[z], expectedName);
        const DecodedImage image = ReadColorImage(root + "/" + names[z]);
        ASSERT_EQ(image.width, 32u);
        ASSERT_EQ(image.height, 32u);
        for (unsigned int y = 0; y < 32; ++y)
            for (unsigned int x = 0; x < 32; ++x)
            {
                const double dx = x - 15.5, dy = y - 15.5, dz = z - 7.5;
                const bool inside = dx * dx + dy * dy + dz * dz <= 49.0;
                const unsigned char* p = image.rgb.data() + (std::size_t(y) * 32 + x) * 3;
                ASSERT_EQ(p[0], inside ? 255 : 0) << x << " " << y << " " << z;
                ASSERT_EQ(p[1], 0) << x << " " << y << " " << z;
                ASSERT_EQ(p[2], 0) << x << " " << y << " " << z;
                red += inside;
            }
    }
    EXPECT_GT(red, 1000u); // about 4/3 pi 7^3 = 1437 voxels
}
