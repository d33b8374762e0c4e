// slicesdf --memory: a volume over the budget is worked out of core and written byte for byte as
// the in-memory run writes it, in every raw and compressed format, from slice lists and volume
// files; what cannot be done under a budget is refused with a message and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <chrono>
#include <thread>

#include <signal.h>

#include "tests/gridtool/StartProgram.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // 48 x 32 x 256 voxels: 2.25 MiB at the in-memory peak of 6 bytes a voxel, over a budget of
    // 0.0018 GiB (1.8 MiB), which then takes a few slabs and blocks on a few threads.
    constexpr unsigned int NX = 48, NY = 32, NZ = 256;
    // Kept as text because it goes onto the command line unchanged. It is tied to NX, NY and NZ:
    // with a smaller volume or a larger budget the runs could stay in memory, PlanOf would return
    // 0 slabs, and the out-of-core checks would fail.
    const char* const Budget = "0.0018";

    // Red balls in a grey volume with green specks: the boundary test sees other labels too.
    std::vector<unsigned char> SliceRGB(unsigned int z)
    {
        // Seeding with z makes a slice depend on its index alone, so WriteStack and WriteNrrd get
        // the same voxels in whatever order they ask for them.
        std::mt19937 random(z);
        std::vector<unsigned char> rgb;
        for (unsigned int y = 0; y < NY; y++)
            for (unsigned int x = 0; x < NX; x++)
            {
                // The double constants turn the unsigned coordinates into doubles before the
                // subtraction, so differences can be negative without wrapping. The first ball,
                // radius about 17.3 around y = 15, is cut by both y faces of the volume (15 * 15 =
                // 225 and 16 * 16 = 256 are below 300); the second, radius about 12.2, lies wholly
                // inside.
                const double dx = x - 20.0, dy = y - 15.0, dz1 = z - 70.0, dz2 = z - 180.0;
                const bool ball = dx * dx + dy * dy + dz1 * dz1 < 300 || dx * dx + dy * dy + dz2 * dz2 < 150;
                const bool speck = random() % 40 == 0;
                // The inequality of the two flags is an exclusive or: a plain ball voxel is (255,
                // 0, 0), a speck inside a ball falls back to the ground colour (60, 0, 0), and a
                // speck outside becomes (255, 200, 0), which shares its red byte with the target
                // id but is another colour.
                const unsigned char r = ball != speck ? 255 : 60, g = speck && !ball ? 200 : 0;
                rgb.insert(rgb.end(), {r, g, 0});
            }
        return rgb;
    }

    // The stack's list in `dir`; slice `broken` (if below NZ) is a damaged file.
    std::string WriteStack(const TempDir& dir, unsigned int broken = NZ)
    {
        std::string list;
        for (unsigned int z = 0; z < NZ; z++)
        {
            const std::string name = dir.file("s" + std::to_string(z) + ".png");
            // The PNG signature is intact but no chunk follows it, so name and first bytes look
            // right and the failure has to come from decoding. With the default value NZ no index
            // matches and the stack is whole.
            if (z == broken)
                WriteFile(name, "\x89PNG\r\n\x1a\n broken");
            else
                WriteRGBPNG(name, NX, NY, SliceRGB(z));
            list += name + "\n";
        }
        WriteFile(dir.file("list.txt"), list);
        return dir.file("list.txt");
    }

    std::vector<std::string> Args(const std::string& list, const std::vector<std::string>& more)
    {
        std::vector<std::string> args = {"--in", list, "--id", "255", "0", "0"};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The slabs and blocks the out-of-core note tells; the slabs 0 when there is no note.
    struct Plan
    {
        // The first number is the thickness of a slab in slices, not how many slabs there are; NZ
        // would mean the whole volume in one slab.
        unsigned long slabs = 0, blockX = 0, blockY = 0;
    };
    Plan PlanOf(const std::string& out)
    {
        std::smatch m;
        const std::regex note("Out of core: slabs of ([0-9]+) slices, blocks of ([0-9]+) x ([0-9]+) columns");
        // A run without the note gives zeros, which the tests read as "worked in memory". The
        // pattern has to follow the program's wording, or an out-of-core run would look like an
        // in-memory one.
        if (!std::regex_search(out, m, note)) return {};
        return {std::stoul(m[1]), std::stoul(m[2]), std::stoul(m[3])};
    }

    // The folder's names but the inputs.
    std::set<std::string> Leftovers(const TempDir& dir)
    {
        std::set<std::string> names;
        // The tests compare what remains with the exact set of files they expect, so a forgotten
        // temporary or scratch file shows up whatever its name is.
        for (const std::string& name : FileNames(dir.path()))
            if (name != "list.txt" && name != "labels.nrrd" && name.find(".png") == std::string::npos)
                names.insert(name);
        return names;
    }

    // A raw NRRD of the stack's labels: 1 in the red voxels, 0 elsewhere.
    void WriteNrrd(const std::string& path)
    {
        std::string data;
        for (unsigned int z = 0; z < NZ; z++)
        {
            const std::vector<unsigned char> rgb = SliceRGB(z);
            // The red byte alone decides, so the specks outside the balls get label 1 as well. The
            // tests compare such volumes with each other and not with the PNG stack.
            for (std::size_t i = 0; i < rgb.size(); i += 3) data += char(rgb[i] == 255 ? 1 : 0);
        }
        WriteFile(path, "NRRD0004\ntype: uint8\ndimension: 3\nsizes: " + std::to_string(NX) + " " + std::to_string(NY) +
                            " " + std::to_string(NZ) + "\nspacings: 1 1 1\nencoding: raw\n\n" + data);
    }
} // namespace

// For each spacing and format one run without a budget gives the reference, and runs on 1 and 3
// threads under the budget must reproduce it, so neither the split into slabs and blocks nor the
// thread count may show in the file.
TEST(SlicesdfMemory, OutOfCoreWritesTheInMemoryBytesInEveryFormat)
{
    TempDir dir;
    const std::string list = WriteStack(dir);
    const std::vector<std::vector<std::string>> spacings = {{}, {"--spacing", "0.7", "1.2", "2.5"}};
    for (const auto& spacing : spacings)
        for (const std::string ext : {"grid", "npy", "nrrd", "vtk", "nii", "nii.gz"})
        {
            std::vector<std::string> usual = spacing;
            usual.insert(usual.end(), {"--out", dir.file("usual." + ext)});
            ASSERT_EQ(RunProgram("slicesdf", Args(list, usual)).exitStatus, 0);
            for (const std::string threads : {"1", "3"})
            {
                std::vector<std::string> budget = spacing;
                budget.insert(budget.end(),
                              {"--memory", Budget, "--threads", threads, "--out", dir.file("budget." + ext)});
                const ProgramResult run = RunProgram("slicesdf", Args(list, budget));
                ASSERT_EQ(run.exitStatus, 0) << run.err;
                const Plan plan = PlanOf(run.out);
                // These three checks prove that the run really was split: slabs thinner than 256
                // slices, and blocks smaller than the 48 * 32 = 1536 columns of a slice. Without
                // them the byte comparison could pass on a run that never left memory.
                EXPECT_GT(plan.slabs, 0u) << run.out;
                EXPECT_LT(plan.slabs, NZ) << run.out;
                EXPECT_LT(plan.blockX * plan.blockY, NX * NY) << run.out;
                EXPECT_EQ(ReadFile(dir.file("budget." + ext)), ReadFile(dir.file("usual." + ext)))
                    << ext << ", " << spacing.size() << " spacing words, threads " << threads;
            }
        }
    // Both spacings and both thread counts reuse the same names, which leaves usual.* and budget.*
    // in six formats: 2 * 6 = 12.
    EXPECT_EQ(Leftovers(dir).size(), 12u); // the outputs, nothing else
}

TEST(SlicesdfMemory, ABudgetThatHoldsTheVolumeRunsInMemory)
{
    TempDir dir;
    const std::string list = WriteStack(dir);
    ASSERT_EQ(RunProgram("slicesdf", Args(list, {"--out", dir.file("a.grid")})).exitStatus, 0);
    const ProgramResult run = RunProgram("slicesdf", Args(list, {"--memory", "1", "--out", dir.file("b.grid")}));
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // 1 GiB is far above the 2.25 MiB peak, so the option alone must not force the slab path: no
    // note, and the usual "Read grid: " line instead.
    EXPECT_EQ(PlanOf(run.out).slabs, 0u) << run.out;
    EXPECT_NE(run.out.find("Read grid: "), std::string::npos);
    EXPECT_EQ(ReadFile(dir.file("b.grid")), ReadFile(dir.file("a.grid")));
}

TEST(SlicesdfMemory, AVolumeFileIsReadWholeAndItsLabelsCountInTheBudget)
{
    TempDir dir;
    WriteNrrd(dir.file("labels.nrrd"));
    const std::vector<std::string> in = {"--in", dir.file("labels.nrrd"), "--label", "1", "--threads", "2"};
    std::vector<std::string> usual = in, budget = in, small = in;
    usual.insert(usual.end(), {"--out", dir.file("a.nrrd")});
    ASSERT_EQ(RunProgram("slicesdf", usual).exitStatus, 0);
    // The labels (1.5 MiB) and a few slabs fit in 0.0022 GiB; the in-memory peak does not.
    budget.insert(budget.end(), {"--memory", "0.0022", "--out", dir.file("b.nrrd")});
    const ProgramResult run = RunProgram("slicesdf", budget);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_GT(PlanOf(run.out).slabs, 0u) << run.out;
    EXPECT_EQ(ReadFile(dir.file("b.nrrd")), ReadFile(dir.file("a.nrrd")));
    // Below the labels themselves.
    small.insert(small.end(), {"--memory", "0.0012", "--out", dir.file("c.nrrd")});
    // The labels take 4 bytes for each of the 393216 voxels, 1572864 bytes, while 0.0012 GiB is
    // about 1288490. Thinner slabs cannot help here, so the program has to refuse.
    const ProgramResult refused = RunProgram("slicesdf", small);
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_NE(refused.err.find("A volume file is read whole"), std::string::npos) << refused.err;
    EXPECT_FALSE(FileExists(dir.file("c.nrrd")));
}

TEST(SlicesdfMemory, WhatCannotBeDoneUnderTheBudgetIsRefusedBeforeAnyOutput)
{
    TempDir dir;
    const std::string list = WriteStack(dir);
    const std::string out = dir.file("out.grid");
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    // "nan" and "inf" are valid spellings of a double and "2x" starts with one, so a budget check
    // that merely parses a number would let them through. The first case gives no --out at all.
    const Case cases[] = {
        {{"--memory", Budget}, "nowhere to put the result"},
        {{"--memory", "0.0001", "--out", out}, "cannot hold one slab"},
        {{"--memory", Budget, "--out", dir.file("out.vdb")}, "cannot be written as OpenVDB"},
        {{"--memory", "0", "--out", out}, "not a positive number of GiB"},
        {{"--memory", "-1", "--out", out}, "not a positive number of GiB"},
        {{"--memory", "2x", "--out", out}, "not a positive number of GiB"},
        {{"--memory", "nan", "--out", out}, "not a positive number of GiB"},
        {{"--memory", "inf", "--out", out}, "not a positive number of GiB"},
        {{"--memory", Budget, "--multilabel", "--out", out}, "runs in memory only"},
    };
    // The cases share one folder, so a file left behind by one of them also fails those after it;
    // the first message printed names the culprit.
    for (const Case& c : cases)
    {
        const ProgramResult run = RunProgram("slicesdf", Args(list, c.args));
        EXPECT_EQ(run.exitStatus, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(Leftovers(dir).empty()) << c.message;
    }
}

TEST(SlicesdfMemory, AFailureMidwayLeavesNoOutputNoScratchAndTheOlderFile)
{
    TempDir dir;
    // Slice 150 lies well inside the stack, so the run has already taken in good slices when it
    // fails. The index counts from 0, in the file name and in the message expected below.
    const std::string list = WriteStack(dir, 150);
    WriteFile(dir.file("old.grid"), "older");
    WriteFile(dir.file("old.nii.gz"), "older");
    for (const std::string name : {"old.grid", "old.nii.gz"})
    {
        const ProgramResult run =
            RunProgram("slicesdf", Args(list, {"--memory", Budget, "--threads", "2", "--out", dir.file(name)}));
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("(slice 150 of 256: " + dir.file("s150.png") + ")"), std::string::npos) << run.err;
        EXPECT_EQ(ReadFile(dir.file(name)), "older");
        // Both older files are there from the start, so the set is the same in both rounds; a
        // partial output or scratch file would add a name.
        EXPECT_EQ(Leftovers(dir), (std::set<std::string>{"old.grid", "old.nii.gz"}));
    }
    // A slice of another size.
    WriteRGBPNG(dir.file("s150.png"), NX, NY + 1, std::vector<unsigned char>(NX * (NY + 1) * 3, 255));
    const ProgramResult run = RunProgram("slicesdf", Args(list, {"--memory", Budget, "--out", dir.file("new.npy")}));
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("Image[150] resolution doesn't match"), std::string::npos) << run.err;
    EXPECT_EQ(Leftovers(dir), (std::set<std::string>{"old.grid", "old.nii.gz"}));
}

TEST(SlicesdfMemory, AnUnwritableOutputFolderIsAMessage)
{
    TempDir dir;
    const std::string list = WriteStack(dir);
    WriteFile(dir.file("file"), "not a folder");
    for (const std::string& out : {dir.file("missing/out.grid"), dir.file("missing/out.nii.gz"),
                                   dir.file("file/out.nrrd"), dir.file("file/out.nii.gz")})
    {
        const ProgramResult run = RunProgram("slicesdf", Args(list, {"--memory", Budget, "--out", out}));
        EXPECT_EQ(run.exitStatus, 1) << out;
        // The message must name the folder, which is the path up to its last slash. One folder
        // does not exist and the other is a regular file, so nothing can be created beneath
        // either.
        EXPECT_NE(run.err.find(out.substr(0, out.rfind('/'))), std::string::npos) << run.err;
        EXPECT_EQ(Leftovers(dir), (std::set<std::string>{"file"}));
    }
}

TEST(SlicesdfMemory, AVolumeWithoutTheTargetIsRefusedAndLeavesNothing)
{
    TempDir dir;
    const std::string list = WriteStack(dir);
    // The arguments are spelled out because Args fixes the id to 255 0 0. SliceRGB produces no (1,
    // 2, 3), and that is certain only once the last slice has been looked at.
    const ProgramResult run =
        RunProgram("slicesdf", {"--in", list, "--id", "1", "2", "3", "--memory", Budget, "--out", dir.file("out.nii")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("Could not find voxel with target id"), std::string::npos) << run.err;
    EXPECT_TRUE(Leftovers(dir).empty());
}

// The output's temporary appears before the passes begin (the passes work in its sample area); a
// stop signal then leaves neither it nor a scratch file, and the older output as it was.
TEST(SlicesdfMemory, AStopSignalMidwayLeavesTheOlderOutputAndNothingElse)
{
    // The inputs live in a folder of their own, so the listing of the output folder shows nothing
    // but what the program puts there.
    TempDir inputs;
    std::string list;
    for (unsigned int z = 0; z < 160; z++)
    {
        std::vector<unsigned char> rgb(192 * 192 * 3, 0);
        // The pattern changes with z: at x = y = 126 the product is 30 * 30 = 900, so the voxel is
        // black in slice 0 and red from slice 1 on. The arithmetic is unsigned, so a product that
        // stays negative after adding z wraps to a huge value and counts as above 900.
        for (std::size_t i = 0; i < rgb.size(); i += 3)
            rgb[i] = (i / 3 % 192 - 96) * (i / 3 / 192 - 96) + z > 900 ? 255 : 0;
        WriteRGBPNG(inputs.file("s" + std::to_string(z) + ".png"), 192, 192, rgb);
        list += inputs.file("s" + std::to_string(z) + ".png") + "\n";
    }
    WriteFile(inputs.file("list.txt"), list);
    bool stoppedMidway = false;
    // The signal races with the end of the run, so an attempt in which the program finished first
    // is repeated, in a fresh folder, up to eight times.
    for (int attempt = 0; attempt < 8 && !stoppedMidway; attempt++)
    {
        TempDir outputs;
        const std::string out = outputs.file("out.grid");
        WriteFile(out, "older");
        StartedProgram started("slicesdf", {"--in", inputs.file("list.txt"), "--id", "255", "0", "0", "--memory",
                                            "0.01", "--threads", "2", "--out", out});
        bool appeared = false;
        // Polling every millisecond sends the signal soon after the temporary shows up; the bound
        // of 60000 rounds, a minute or more, keeps a run that creates none from hanging the test.
        for (int wait = 0; wait < 60000 && !appeared; wait++)
        {
            for (const std::string& name : FileNames(outputs.path()))
                appeared = appeared || name.find(".partial-") != std::string::npos;
            if (!appeared) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(appeared) << "no temporary appeared";
        ::kill(started.pid(), SIGTERM);
        const ProgramResult& result = started.wait();
        EXPECT_EQ(FileNames(outputs.path()), std::set<std::string>{"out.grid"});
        // Death by the signal with the old content in place is the case wanted. Otherwise the run
        // must have completed normally with status 0, and the loop tries again.
        if (result.signaled && ReadFile(out) == "older")
            stoppedMidway = true;
        else
            ASSERT_EQ(result.exitStatus, 0) << result.err;
    }
    EXPECT_TRUE(stoppedMidway) << "every run ended before the signal came";
}
