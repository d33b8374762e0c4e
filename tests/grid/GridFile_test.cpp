// The grid file reader: what the writer writes reads back bit for bit, and every damaged or
// foreign file is refused with a message that says what is wrong.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tests/gridtool/BadGridFiles.h"
#include "tests/support/TestFiles.h"
#include "lib/grid/GridFile.h"
#include "lib/core/Messages.h"

using namespace QuorTest;
using namespace GridFileCases;

namespace
{
    std::string ReadError(const std::string& path)
    {
        try
        {
            Quor::ReadGridFile(path);
        }
        catch (const Quor::Exception& e)
        {
            return e.what();
        }
        return "";
    }
} // namespace

TEST(GridFileReader, ReadsBackWhatTheWriterWrote)
{
    TempDir dir;
    const unsigned int res[3] = {3, 2, 5};
    std::vector<float> samples(30);
    for (std::size_t i = 0; i < samples.size(); i++)
        samples[i] = std::ldexp(static_cast<float>(i) - 7, -3);
    samples[1] = -0.0f;
    samples[2] = std::numeric_limits<float>::infinity();
    samples[3] = -std::numeric_limits<float>::infinity();
    samples[4] = std::bit_cast<float>(0x7fc01234u); // a NaN with a payload
    samples[5] = std::numeric_limits<float>::denorm_min();
    Quor::SquareMatrix<float, 3> linear;
    linear(0, 0) = 0.5f;
    linear(1, 1) = 1.0f / 3;
    linear(2, 2) = 2.0f;
    linear(0, 1) = -0.25f;
    const auto xform = Quor::MakeXForm(linear, Quor::Point<float, 3>{{-1.5f, 2.0f, 10.125f}});
    Quor::WriteGridFile(dir.file("g.grid"), res, samples.data(), xform);

    const Quor::GridFile file = Quor::ReadGridFile(dir.file("g.grid"));
    ASSERT_EQ(file.grid.res, (std::array<unsigned int, 3>{3, 2, 5}));
    EXPECT_EQ(std::memcmp(file.grid.samples(), samples.data(), samples.size() * sizeof(float)), 0);
    EXPECT_EQ(file.headerBytes, ReadFile(dir.file("g.grid")).size() - 30 * 4);
    // Entries come back as printed, with six decimals.
    EXPECT_DOUBLE_EQ(file.gridToModel(0, 0), 0.5);
    EXPECT_DOUBLE_EQ(file.gridToModel(1, 1), 0.333333);
    EXPECT_DOUBLE_EQ(file.gridToModel(0, 1), -0.25);
    EXPECT_DOUBLE_EQ(file.gridToModel(2, 3), 10.125);
    EXPECT_DOUBLE_EQ(file.gridToModel(3, 3), 1.0);
    EXPECT_DOUBLE_EQ(file.gridToModel(1, 0), 0.0);
}

TEST(GridFileReader, EmptyGridHasNoSamples)
{
    TempDir dir;
    WriteFile(dir.file("e.grid"), ValidHeader("0 7 3"));
    const Quor::GridFile file = Quor::ReadGridFile(dir.file("e.grid"));
    EXPECT_EQ(file.grid.res, (std::array<unsigned int, 3>{0, 7, 3}));
    EXPECT_EQ(file.grid.sampleCount(), 0u);
}

TEST(GridFileReader, RefusesMalformedFiles)
{
    TempDir dir;
    for (const BadGrid& bad : BadGrids())
    {
        SCOPED_TRACE(bad.name);
        WriteFile(dir.file("bad.grid"), bad.bytes);
        const std::string message = ReadError(dir.file("bad.grid"));
        EXPECT_NE(message.find(bad.message), std::string::npos) << message;
        EXPECT_NE(message.find("bad.grid"), std::string::npos) << message;
    }
}

TEST(GridFileReader, RefusesWhatIsNotAReadableFile)
{
    TempDir dir;
    EXPECT_NE(ReadError(dir.file("missing.grid")).find("Cannot open grid file"), std::string::npos);
    EXPECT_NE(ReadError(dir.path()).find("is not a regular file"), std::string::npos);
}
