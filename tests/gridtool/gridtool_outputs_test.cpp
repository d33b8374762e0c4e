// How gridtool writes its pictures and conversions, end to end: an older output survives a
// write that fails, a planted "<out>.partial" link is never followed, conversions racing for
// one name leave one complete result, replaced outputs keep their mode, devices stay devices,
// and no temporary is ever left behind.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <set>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "lib/grid/GridFile.h"
#include "tests/gridtool/StartProgram.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // A grid whose pictures compress badly: every sample differs from its neighbours.
    void WriteNoisyGrid(const std::string& path, unsigned int n, float seed)
    {
        std::vector<float> samples(std::size_t(n) * n * n);
        for (std::size_t i = 0; i < samples.size(); i++)
            samples[i] = std::sin(static_cast<float>(i) * 12.9898f + seed) * 43758.5453f;
        const unsigned int res[3] = {n, n, n};
        Quor::WriteGridFile(path, res, samples.data(), Quor::XForm<float, 4>::Identity());
    }

    struct Output
    {
        const char* what;
        std::vector<std::string> args; // the grid and the output are appended as fit
        const char* name;
        const char* failure;
    };

    // One of each kind of output gridtool writes, for grid `grid` and output `out`.
    std::vector<std::string> Command(const Output& o, const std::string& grid, const std::string& out)
    {
        std::vector<std::string> args = o.args;
        args.insert(args.begin() + 1, grid);
        if (args[0] == "convert")
            args.insert(args.begin() + 2, out); // before the conversion's options
        else
            args.insert(args.end(), {"--out", out});
        return args;
    }

    const std::vector<Output> Outputs = {
        {"slice", {"slice", "--zoom", "4"}, "o.png", "Failed to write picture: "},
        {"montage", {"montage", "--count", "4"}, "o.png", "Failed to write picture: "},
        {"npy", {"convert"}, "o.npy", "Failed to write "},
        {"nrrd", {"convert"}, "o.nrrd", "Failed to write "},
        {"vtk", {"convert"}, "o.vtk", "Failed to write "},
    };
} // namespace

TEST(GridtoolOutputs, AFailedWriteKeepsTheOlderOutput)
{
    TempDir dir;
    WriteNoisyGrid(dir.file("g.grid"), 48, 0);
    for (const Output& o : Outputs)
    {
        SCOPED_TRACE(o.what);
        const std::string out = dir.file(o.name);
        WriteFile(out, "an older output");
        // The limit lets the output's first bytes through, then refuses the rest.
        const ProgramResult run = RunWithFileSizeLimit("gridtool", Command(o, dir.file("g.grid"), out), 4096);
        EXPECT_FALSE(run.signaled);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find(std::string(o.failure) + out), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(out), "an older output");
        EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"g.grid", o.name}));
        std::filesystem::remove(out);
    }
}

TEST(GridtoolOutputs, AFailingDeviceStaysADevice)
{
    TempDir dir;
    WriteNoisyGrid(dir.file("g.grid"), 16, 0);
    // Our own node that refuses every write where we may make one, so that a faulty writer
    // could never remove the system's /dev/full.
    std::string full = dir.file("full");
    if (::mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) full = "/dev/full";
    for (const Output& o : Outputs)
    {
        if (o.args[0] == "convert") continue; // a device has no extension to tell the format by
        SCOPED_TRACE(o.what);
        const ProgramResult run = RunProgram("gridtool", Command(o, dir.file("g.grid"), full));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("Failed to write picture: " + full), std::string::npos) << run.err;
        struct stat info;
        ASSERT_EQ(::lstat(full.c_str(), &info), 0);
        EXPECT_TRUE(S_ISCHR(info.st_mode));
    }
    // A conversion reaches a device through a link named with the extension.
    std::filesystem::create_symlink(full, dir.file("full.npy"));
    const ProgramResult run = RunProgram("gridtool", {"convert", dir.file("g.grid"), dir.file("full.npy")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("Failed to write " + dir.file("full.npy") + " (No space left on device)"), std::string::npos)
        << run.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir.file("full.npy")));
    struct stat info;
    ASSERT_EQ(::lstat(full.c_str(), &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));
}

TEST(GridtoolOutputs, APlantedPartialLinkIsNeverFollowed)
{
    for (const Output& o : Outputs)
    {
        SCOPED_TRACE(o.what);
        TempDir dir;
        WriteNoisyGrid(dir.file("g.grid"), 8, 0);
        WriteFile(dir.file("victim"), "must stay as it is");
        const std::string out = dir.file(o.name);
        std::filesystem::create_symlink(dir.file("victim"), out + ".partial");
        const ProgramResult run = RunProgram("gridtool", Command(o, dir.file("g.grid"), out));
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(ReadFile(dir.file("victim")), "must stay as it is");
        EXPECT_TRUE(std::filesystem::is_symlink(out + ".partial"));
        EXPECT_GT(ReadFile(out).size(), 100u);
        EXPECT_EQ(FileNames(dir.path()),
                  (std::set<std::string>{"g.grid", "victim", o.name, std::string(o.name) + ".partial"}));
    }
}

TEST(GridtoolOutputs, ConversionsRacingForOneNameLeaveOneCompleteResult)
{
    TempDir dir;
    WriteNoisyGrid(dir.file("a.grid"), 128, 1);
    WriteNoisyGrid(dir.file("b.grid"), 128, 2);
    ASSERT_EQ(RunProgram("gridtool", {"convert", dir.file("a.grid"), dir.file("a.npy")}).exitStatus, 0);
    ASSERT_EQ(RunProgram("gridtool", {"convert", dir.file("b.grid"), dir.file("b.npy")}).exitStatus, 0);
    const std::string a = ReadFile(dir.file("a.npy")), b = ReadFile(dir.file("b.npy"));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_NE(a, b);
    const std::string out = dir.file("out.npy");
    for (int round = 0; round < 6; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<StartedProgram>> runs;
        for (int i = 0; i < 4; i++)
            runs.push_back(std::make_unique<StartedProgram>(
                "gridtool", std::vector<std::string>{"convert", dir.file(i % 2 ? "b.grid" : "a.grid"), out}));
        for (auto& run : runs)
        {
            const ProgramResult& result = run->wait();
            EXPECT_EQ(result.exitStatus, 0) << result.err;
        }
        const std::string result = ReadFile(out);
        EXPECT_TRUE(result == a || result == b) << "a mixture of " << result.size() << " bytes";
        EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"a.grid", "b.grid", "a.npy", "b.npy", "out.npy"}));
    }
}

TEST(GridtoolOutputs, ReplacedOutputsKeepTheirModeAndNewOnesFollowTheUmask)
{
    TempDir dir;
    WriteNoisyGrid(dir.file("g.grid"), 8, 0);
    for (const Output& o : Outputs)
        for (const int oldMode : {-1, 0600, 0640, 0444})
        {
            SCOPED_TRACE(std::string(o.what) + ", old mode " + std::to_string(oldMode));
            const std::string out = dir.file(o.name);
            std::filesystem::remove(out);
            if (oldMode >= 0)
            {
                WriteFile(out, "older");
                ASSERT_EQ(::chmod(out.c_str(), static_cast<mode_t>(oldMode)), 0);
            }
            const ProgramResult run = RunProgram("gridtool", Command(o, dir.file("g.grid"), out));
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_NE(ReadFile(out), "older");
            EXPECT_EQ(FileMode(out), oldMode >= 0 ? static_cast<mode_t>(oldMode) : (0666 & ~CurrentUmask()));
        }
}
