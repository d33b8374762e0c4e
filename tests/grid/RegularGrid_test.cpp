#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <signal.h>
#include <sys/resource.h>

#include "tests/support/TestFiles.h"
#include "lib/grid/RegularGrid.h"

using namespace Quor;
using QuorTest::ReadFile;
using QuorTest::TempDir;

namespace
{
    const std::string IdentityLines = "1.000000 0.000000 0.000000 0.000000\n"
                                      "0.000000 1.000000 0.000000 0.000000\n"
                                      "0.000000 0.000000 1.000000 0.000000\n"
                                      "0.000000 0.000000 0.000000 1.000000\n";

    std::size_t FilesIn(const std::string& folder)
    {
        std::size_t n = 0;
        for (auto& entry : std::filesystem::directory_iterator(folder)) (void)entry, n++;
        return n;
    }
} // namespace

TEST(RegularGrid, StorageOrderIsXFastest)
{
    RegularGrid<int, 3> grid;
    grid.resize(2u, 3u, 4u);
    EXPECT_EQ(grid.sampleCount(), 24u);
    EXPECT_EQ(grid.index(1, 2, 3), (3u * 3 + 2) * 2 + 1);
    grid.resize(0u, 5u, 5u);
    EXPECT_EQ(grid.sampleCount(), 0u);
    EXPECT_EQ(grid.samples(), nullptr);
}

TEST(RegularGrid, ImpossibleSizeThrowsBadAlloc)
{
    RegularGrid<double, 3> grid;
    EXPECT_THROW(grid.resize(4000000000u, 4000000000u, 4000000000u), std::bad_alloc);
}

TEST(GridFile, LayoutByteForByte)
{
    TempDir dir;
    const unsigned int res[3] = {2, 3, 4};
    float samples[24];
    for (int i = 0; i < 24; i++) samples[i] = static_cast<float>(i) * 0.5f;
    samples[5] = -0.0f;
    RegularGrid<float, 3>::Write(dir.file("g.grid"), res, samples, XForm<float, 4>::Identity());

    const std::string bytes = ReadFile(dir.file("g.grid"));
    const std::string header = "G3\n1 FLOAT\n2 3 4\n" + IdentityLines;
    ASSERT_EQ(bytes.size(), header.size() + 96);
    EXPECT_EQ(bytes.substr(0, header.size()), header);
    EXPECT_EQ(std::memcmp(bytes.data() + header.size(), samples, 96), 0);
    const unsigned char* negZero = reinterpret_cast<const unsigned char*>(bytes.data() + header.size() + 5 * 4);
    EXPECT_EQ(negZero[3], 0x80); // little-endian sign bit kept
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}

TEST(GridFile, TransformRowsAndEmptyGrid)
{
    TempDir dir;
    const unsigned int res[3] = {0, 7, 1};
    XForm<float, 4> m;
    m(0, 1) = 1.f / 3.f;
    m(2, 3) = -2.5f;
    m(3, 3) = 1;
    RegularGrid<float, 3>::Write(dir.file("e.grid"), res, nullptr, m);
    EXPECT_EQ(ReadFile(dir.file("e.grid")), "G3\n1 FLOAT\n0 7 1\n"
                                             "0.000000 0.333333 0.000000 0.000000\n"
                                             "0.000000 0.000000 0.000000 0.000000\n"
                                             "0.000000 0.000000 0.000000 -2.500000\n"
                                             "0.000000 0.000000 0.000000 1.000000\n");
}

TEST(GridFile, UnwritableTargetsFailWithoutLeavingFiles)
{
    TempDir dir;
    const unsigned int res[3] = {1, 1, 1};
    const float sample = 1;
    const auto write = [&](const std::string& name) { WriteGridFile(name, res, &sample, XForm<float, 4>::Identity()); };
    EXPECT_EXIT(write(dir.file("missing/g.grid")), testing::ExitedWithCode(1),
                "Failed to open grid file for writing: .*missing/g.grid");
    EXPECT_EXIT(write("/dev/full"), testing::ExitedWithCode(1), "Failed to write grid file: /dev/full");
    EXPECT_EQ(FilesIn(dir.path()), 0u);
}

TEST(GridFile, FailedWriteKeepsTheOlderFile)
{
    TempDir dir;
    const std::string target = dir.file("old.grid");
    QuorTest::WriteFile(target, "previous result");
    const unsigned int res[3] = {64, 64, 64};
    std::vector<float> samples(64 * 64 * 64, 1.f);
    const auto writeUnderLimit = [&]
    {
        // A file size limit makes the sample block fail part way through.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        WriteGridFile(target, res, samples.data(), XForm<float, 4>::Identity());
    };
    EXPECT_EXIT(writeUnderLimit(), testing::ExitedWithCode(1), "Failed to write grid file: .*old.grid");
    EXPECT_EQ(ReadFile(target), "previous result");
    EXPECT_EQ(FilesIn(dir.path()), 1u);
}
