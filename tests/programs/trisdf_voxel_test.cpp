// trisdf --voxel end to end: the grid's size and transform as the grid file gives them, the
// refusal of bad voxel sizes and pads, and the bytes of runs without --voxel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/GridFileReader.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    const std::string Bunny = std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply";

    // Two triangles spanning the box [lo, hi] (a diagonal cut through it), so that the bounds
    // are exactly the box's corners.
    void WriteDiagonal(const std::string& path, const double lo[3], const double hi[3])
    {
        PlyWriter writer(PlyEncoding::Ascii);
        writer.element("vertex", {{"x", "double"}, {"y", "double"}, {"z", "double"}})
            .row({{lo[0]}, {lo[1]}, {lo[2]}})
            .row({{hi[0]}, {lo[1]}, {hi[2]}})
            .row({{hi[0]}, {hi[1]}, {hi[2]}})
            .row({{lo[0]}, {hi[1]}, {lo[2]}});
        writer.element("face", {{"vertex_indices", "int", "uchar"}}).row({{0, 1, 2}}).row({{0, 2, 3}});
        writer.write(path);
    }

    std::uint64_t Fnv1a(const std::string& bytes)
    {
        std::uint64_t hash = 0xcbf29ce484222325ull;
        for (const unsigned char b : bytes) hash = (hash ^ b) * 0x100000001b3ull;
        return hash;
    }
} // namespace

TEST(TrisdfVoxel, GridSizeAndTransformFollowTheBoundsVoxelSizeAndPad)
{
    TempDir dir;
    const struct
    {
        double lo[3], hi[3];
        std::vector<std::string> voxel; // the words after --voxel
        const char* pad;                // nullptr: the default, 3
        unsigned int res[3];
    } cases[] = {
        // ceil(extent / h) + 2 pad along each axis.
        {{0, 0, 0}, {1, 0.5, 0.25}, {"0.1"}, nullptr, {10 + 6, 5 + 6, 3 + 6}},
        {{-2, 1, 3}, {2, 1.5, 3.75}, {"0.5", "0.125", "0.25"}, "0", {8, 4, 3}},
        {{0, 0, 0}, {1, 1, 1}, {"0.375"}, "2", {3 + 4, 3 + 4, 3 + 4}},
        // A flat mesh: one voxel across its thin axis, and the pad.
        {{0, 0, 5}, {3, 2, 5}, {"1"}, "1", {3 + 2, 2 + 2, 1 + 2}},
        {{0, 0, 5}, {3, 2, 5}, {"1"}, "0", {3, 2, 1}},
    };
    for (const auto& c : cases)
    {
        WriteDiagonal(dir.file("mesh.ply"), c.lo, c.hi);
        std::vector<std::string> args = {"--in",  dir.file("mesh.ply"), "--radius", "1",
                                         "--out", dir.file("out.grid"), "--voxel"};
        args.insert(args.end(), c.voxel.begin(), c.voxel.end());
        if (c.pad) args.insert(args.end(), {"--pad", c.pad});
        const auto result = RunProgram("trisdf", args);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const GridFile grid = ReadGridFile(dir.file("out.grid"));
        double h[3];
        for (unsigned int a = 0; a < 3; a++) h[a] = std::stod(c.voxel[c.voxel.size() == 1 ? 0 : a]);
        for (unsigned int a = 0; a < 3; a++)
        {
            SCOPED_TRACE(std::to_string(a) + " " + grid.headerText);
            EXPECT_EQ(grid.res[a], c.res[a]);
            // Voxel (i, j, k) goes to its centre: the grid's box, n h long, centred on the mesh's.
            const double corner = (c.lo[a] + c.hi[a]) / 2 - c.res[a] * h[a] / 2;
            EXPECT_FLOAT_EQ(grid.transform[a][a], h[a]);
            EXPECT_NEAR(grid.transform[a][3], corner + h[a] / 2, 1e-6);
            for (unsigned int b = 0; b < 3; b++)
            {
                if (b != a)
                {
                    EXPECT_EQ(grid.transform[a][b], 0.0);
                }
            }
        }
    }
}

TEST(TrisdfVoxel, BadVoxelSizesAndPadsEndWithStatusOneAndAMessage)
{
    TempDir dir;
    const double lo[3] = {0, 0, 0}, hi[3] = {1, 1, 1};
    WriteDiagonal(dir.file("mesh.ply"), lo, hi);
    const struct
    {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--voxel", "0"}, "Voxel size must be positive: 0"},
        {{"--voxel", "-0.5"}, "Voxel size must be positive: -0.5"},
        {{"--voxel", "0.1", "0", "0.1"}, "Voxel size must be positive: 0"},
        {{"--voxel", "nan"}, "Voxel size must be positive: nan"},
        {{"--voxel", "inf"}, "Voxel size must be finite: inf"},
        {{"--voxel", "0.1", "0.1", "-inf"}, "Voxel size must be positive: -inf"},
        {{"--voxel", "0.1x"}, "Voxel size is not a number: 0.1x"},
        {{"--voxel"}, "--voxel takes one voxel size or three (x y z), not 0"},
        {{"--voxel", "--radius", "1"}, "--voxel takes one voxel size or three (x y z), not 0"},
        {{"--voxel", "0.1", "0.2"}, "--voxel takes one voxel size or three (x y z), not 2"},
        {{"--voxel", "0.1", "--pad", "-1"}, "Padding must not be negative: -1"},
        {{"--voxel", "0.1", "--depth", "5"}, "--depth and --scale do not apply with --voxel"},
        {{"--scale", "1", "--voxel", "0.1"}, "--depth and --scale do not apply with --voxel"},
        {{"--pad", "2"}, "--pad applies only with --voxel"},
        {{"--voxel", "1e-9"}, "Grid too large: "},
    };
    for (const auto& c : cases)
    {
        std::string line;
        for (const auto& w : c.args) line += w + " ";
        SCOPED_TRACE(line);
        std::vector<std::string> args = {"--in", dir.file("mesh.ply"), "--out", dir.file("out.grid")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = RunProgram("trisdf", args);
        EXPECT_FALSE(result.signaled);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_NE(result.err.find("[ERROR]"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
        EXPECT_FALSE(FileExists(dir.file("out.grid")));
    }
}

TEST(TrisdfVoxel, RunsWithoutVoxelKeepTheirBytes)
{
    // The samples of these runs as the program wrote them before grids of chosen voxel sizes
    // existed (FNV-1a of the last side^3 floats of the file; the header's transform is now
    // written with every digit its floats need, which the grid file's own tests cover).
    TempDir dir;
    const struct
    {
        std::vector<std::string> args;
        std::size_t side;
        std::uint64_t hash;
    } cases[] = {
        {{"--depth", "7", "--radius", "-1"}, 128, 0x790449780a58a626ull},
        {{"--depth", "7", "--radius", "3"}, 128, 0x21b015ff84faba4dull},
        {{"--depth", "7", "--radius", "-1", "--signed"}, 128, 0xc3eeff7a60fecc26ull},
        {{"--depth", "7", "--radius", "3", "--signed"}, 128, 0xf927ccee75e21f4dull},
        {{"--depth", "6", "--scale", "1.25", "--radius", "2"}, 64, 0x2cac2669c43faec2ull},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {"--in", Bunny, "--out", dir.file("out.grid")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = RunProgram("trisdf", args);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const std::string bytes = ReadFile(dir.file("out.grid"));
        const std::size_t sampleBytes = c.side * c.side * c.side * sizeof(float);
        ASSERT_GT(bytes.size(), sampleBytes);
        EXPECT_EQ(Fnv1a(bytes.substr(bytes.size() - sampleBytes)), c.hash) << args[5] << " " << args.back();
    }
}
