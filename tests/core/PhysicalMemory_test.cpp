// Refusing runs that cannot fit in memory: grid byte counts without wrapping, the refusal and
// its wording, and the machine's memory as /proc/meminfo states it.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>

#include "lib/core/PhysicalMemory.h"
#include "tests/support/ThrownErrors.h"

using namespace Quor;

namespace
{
    constexpr std::uint64_t GiB = std::uint64_t(1) << 30;
    constexpr std::uint64_t Max = UINT64_MAX;
    // Its square is 2^64, one more than Max and so the smallest product that no longer fits.
    constexpr std::uint64_t TwoTo32 = std::uint64_t(1) << 32;
} // namespace

TEST(GridBytes, MultipliesWithoutWrapping)
{
    struct Case
    {
        std::uint64_t nx, ny, nz, bytesPerVoxel, bytes;
    };
    // The first case passes 32 bits: 4096^3 is 2^36 voxels, times 6 bytes. A zero side or voxel
    // size must give 0 wherever it stands; in Max x Max x 0 the first two factors alone would
    // already overflow, so a check after each multiplication must not refuse before it has seen
    // the zero.
    const Case cases[] = {
        {4096, 4096, 4096, 6, 412316860416}, // 384 GiB
        {512, 512, 512, 4, 536870912},
        {1, 1, 1, Max, Max},
        {TwoTo32 - 1, TwoTo32 + 1, 1, 1, Max}, // 2^64 - 1, the largest count
        {0, Max, Max, 8, 0},                   // empty, however long the other sides
        {Max, Max, 0, 8, 0},
        {Max, Max, Max, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.nx) + " x " + std::to_string(c.ny) + " x " + std::to_string(c.nz));
        EXPECT_EQ(GridBytes(c.nx, c.ny, c.nz, c.bytesPerVoxel), c.bytes);
    }
}

TEST(GridBytes, RefusesAProductBeyondSixtyFourBits)
{
    struct Case
    {
        std::uint64_t nx, ny, nz, bytesPerVoxel;
        const char* message;
    };
    // The bytes per voxel count towards the limit too. 2097152 is 2^21, so that grid has 2^63
    // voxels, which still fits, but 8 bytes each make 2^66. In the last case 2^64 - 1 voxels fit
    // exactly and 2 bytes each do not.
    const Case cases[] = {
        {TwoTo32, TwoTo32, 1, 1, "a grid of 4294967296 x 4294967296 x 1 voxels of 1 bytes needs 16 EiB or more"},
        {2097152, 2097152, 2097152, 8, "a grid of 2097152 x 2097152 x 2097152 voxels of 8 bytes needs 16 EiB or more"},
        {Max, 2, 1, 1, "x 2 x 1 voxels of 1 bytes"},
        {TwoTo32 - 1, TwoTo32 + 1, 1, 2, "voxels of 2 bytes needs 16 EiB or more"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        const std::string error = QuorTest::ErrorOutput([&] { GridBytes(c.nx, c.ny, c.nz, c.bytesPerVoxel); });
        // Some cases give just a part of the message, so this searches for it instead of comparing
        // the full text.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_NE(error.find("Quor::GridBytes"), std::string::npos) << error;
    }
}

TEST(RequireFitsInMemory, RefusesWhatExceedsTheMemoryWithAMessageNamingBoth)
{
    // Passing the memory size as the third argument keeps the outcome independent of the machine
    // running the test. 412316860416 / 2^30 is 384, the size expected in the message.
    const std::string error = QuorTest::ErrorOutput(
        [] { RequireFitsInMemory(412316860416, "a grid of 4096 x 4096 x 4096 voxels", 24 * GiB); });
    // Searching backwards from position 0 can match at the very start only, so this is a prefix
    // test.
    EXPECT_EQ(error.rfind("[ERROR] ", 0), 0u) << error;
    EXPECT_NE(error.find("Quor::RequireFitsInMemory"), std::string::npos) << error;
    EXPECT_NE(error.find("a grid of 4096 x 4096 x 4096 voxels needs about 384 GiB, more than this machine's 24 GiB "
                         "of memory\n"),
              std::string::npos)
        << error;
    // One byte over: the rounded sizes read alike, so the exact counts follow them.
    const std::string close = QuorTest::ErrorOutput([] { RequireFitsInMemory(24 * GiB + 1, "the job", 24 * GiB); });
    EXPECT_NE(close.find("the job needs about 24 GiB (25769803777 bytes), more than this machine's 24 GiB "
                         "(25769803776 bytes) of memory"),
              std::string::npos)
        << close;
}

TEST(RequireFitsInMemory, AcceptsWhatFitsAndAnythingWhenTheMemoryIsUnknown)
{
    // The limit is inclusive: a need equal to the memory is accepted, and one byte more is refused
    // in the test above.
    EXPECT_NO_THROW(RequireFitsInMemory(24 * GiB, "all of it", 24 * GiB));
    EXPECT_NO_THROW(RequireFitsInMemory(0, "nothing", 24 * GiB));
    // A memory size of 0 stands for unknown, so even the largest need passes.
    EXPECT_NO_THROW(RequireFitsInMemory(Max, "anything", 0));
}

TEST(RequireFitsInMemory, OnThisMachine)
{
    // With the memory unknown nothing would be refused, and the expectation of an error below
    // could not hold.
    if (PhysicalMemoryBytes() == 0) GTEST_SKIP() << "this machine does not tell its memory";
    EXPECT_NO_THROW(RequireFitsInMemory(1 << 20, "a megabyte"));
    // Without a third argument the machine's own memory is the limit. The expected text stops
    // before that size, which differs between machines.
    const std::string error = QuorTest::ErrorOutput([] { RequireFitsInMemory(Max, "a grid of 16 EiB"); });
    EXPECT_NE(error.find("a grid of 16 EiB needs about 16 EiB, more than this machine's "), std::string::npos) << error;
}

TEST(PhysicalMemoryBytes, AgreesWithProcMeminfo)
{
    std::ifstream meminfo("/proc/meminfo");
    std::string key, unit;
    std::uint64_t kibibytes = 0;
    // The first line is read as a key, a number and a unit. If the file is absent or starts
    // otherwise, there is nothing to compare with and the test is skipped.
    if (!(meminfo >> key >> kibibytes >> unit) || key != "MemTotal:") GTEST_SKIP() << "no /proc/meminfo";
    // Both count the same pages; allow a megabyte for how the kernel rounds either.
    const double expected = static_cast<double>(kibibytes) * 1024;
    // The tolerance is in bytes: 1 << 20 is one mebibyte.
    EXPECT_NEAR(static_cast<double>(PhysicalMemoryBytes()), expected, 1 << 20);
}

TEST(ByteSizeText, BinaryUnitsWithAtMostThreeDigits)
{
    // The unit changes at 1024, not 1000, so 1023 GiB keeps its unit and 1024 GiB becomes 1 TiB.
    // Fractions lose trailing zeros: 1310720 / 2^20 gives 1.25 and 47 GiB / 2 gives 23.5. Max is
    // one byte short of 2^64 and rounds up to 16 EiB.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1536, "1.5 KiB"},
        {1310720, "1.25 MiB"},
        {24 * GiB, "24 GiB"},
        {47 * GiB / 2, "23.5 GiB"},
        {412316860416, "384 GiB"},
        {1023 * GiB, "1023 GiB"},
        {1024 * GiB, "1 TiB"},
        {Max, "16 EiB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteSizeText(bytes), text) << bytes;
}
