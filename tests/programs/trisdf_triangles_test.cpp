// trisdf --triangles on the Stanford bunny: the int32 .npy beside the grid against distances to
// the file's own triangles, the grid's bytes unchanged, the thread count, and the names refused
// with neither output left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/programs/BunnyMesh.h"
#include "tests/support/GridFileReader.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // An int32 array of shape (n, n, n) in numpy's format 1.0, checked byte by byte up to the data.
    std::vector<std::int32_t> ReadTriangleNpy(const std::string& path, unsigned int n)
    {
        const std::string bytes = ReadFile(path);
        // The length is given explicitly because the version bytes end in a zero, at which a plain
        // C string would stop.
        EXPECT_EQ(bytes.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
        // The header length is stored low byte first. Going through uint8_t keeps bytes of 0x80
        // and above from turning negative: the bytes 0x76 and 0x00 give 118, so the data starts at
        // 128, a multiple of 64.
        const std::size_t length = std::uint8_t(bytes[8]) | std::size_t(std::uint8_t(bytes[9])) << 8;
        const std::size_t start = 10 + length;
        EXPECT_EQ(start % 64, 0u);
        const std::string dict = bytes.substr(10, length);
        const std::string side = std::to_string(n);
        // Cut at the closing brace, since what follows is padding that brings the header to its
        // aligned length and ends in the newline checked next.
        EXPECT_EQ(dict.substr(0, dict.find('}') + 1),
                  "{'descr': '<i4', 'fortran_order': False, 'shape': (" + side + ", " + side + ", " + side + "), }");
        EXPECT_EQ(dict.back(), '\n');
        std::vector<std::int32_t> out(std::size_t(n) * n * n);
        EXPECT_EQ(bytes.size(), start + out.size() * 4);
        // Copied only if the size fits, so a short file can't be read past its end. The caller
        // then gets an array of zeros along with the recorded failure.
        if (bytes.size() == start + out.size() * 4) std::memcpy(out.data(), bytes.data() + start, out.size() * 4);
        return out;
    }

    // Leaves the status to the caller, because some of the tests below expect the run to be
    // refused.
    ProgramResult Trisdf(const std::vector<std::string>& options)
    {
        std::vector<std::string> args = {"--in", Bunny};
        args.insert(args.end(), options.begin(), options.end());
        return RunProgram("trisdf", args);
    }

} // namespace

TEST(TrisdfTriangles, BandedTrianglesLieAtTheVoxelsDistanceInTheFilesFaceOrder)
{
    TempDir dir;
    const BunnyMesh mesh = LoadBunny();
    for (const std::string fill : {"sweeps", "none"})
    {
        const std::vector<std::string> common = {"--depth", "5", "--radius", "2", "--fill", fill, "--threads", "3"};
        std::vector<std::string> with = common, without = common;
        with.insert(with.end(), {"--out", dir.file("with.grid"), "--triangles", dir.file("t.npy")});
        without.insert(without.end(), {"--out", dir.file("without.grid")});
        const ProgramResult a = Trisdf(with), b = Trisdf(without);
        ASSERT_EQ(a.exitStatus, 0) << a.err;
        ASSERT_EQ(b.exitStatus, 0) << b.err;
        // Asking for the triangles must not change the grid, so the two runs differ in nothing but
        // their outputs.
        EXPECT_EQ(ReadFile(dir.file("with.grid")), ReadFile(dir.file("without.grid")));
        const GridFile grid = ReadGridFile(dir.file("with.grid"));
        const std::vector<std::int32_t> named = ReadTriangleNpy(dir.file("t.npy"), 32);
        const double voxel = grid.transform[0][0];
        std::size_t unreached = 0;
        for (int z = 0, i = 0; z < 32; z++)
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 32; x++, i++)
                {
                    // Infinity in the grid and -1 in the array belong together: a voxel the band
                    // did not reach has no triangle to name.
                    if (std::isinf(grid.samples[i]))
                    {
                        ASSERT_EQ(named[i], -1) << i;
                        unreached++;
                        continue;
                    }
                    // Both bounds are asserted before the index is used to look up a triangle of
                    // the mesh.
                    ASSERT_GE(named[i], 0) << i;
                    ASSERT_LT(named[i], static_cast<int>(mesh.triangles.size()));
                    // The distance to the named triangle is compared, not the index, because
                    // neighbours that share an edge can be equally near. Indices in another order
                    // than the mesh's own would name distant triangles and fail here.
                    const double d = mesh.distance(VoxelCentre(grid, x, y, z), named[i]) / voxel;
                    ASSERT_NEAR(grid.samples[i], d, 1e-4 * (1 + d)) << i;
                }
        // Works both ways: without a fill some voxels must be unreached, and with sweeps none may
        // be.
        EXPECT_EQ(unreached > 0, fill == "none");
    }
}

TEST(TrisdfTriangles, ExactTrianglesAreTheSameForAnyThreadCountAndLeaveTheGridAsItWas)
{
    TempDir dir;
    const BunnyMesh mesh = LoadBunny();
    std::string first;
    for (const std::string threads : {"1", "4"})
    {
        // The array gets a name of its own for each thread count, while the grid is overwritten,
        // so the comparison with the plain run below uses the grid from 4 threads.
        const ProgramResult run = Trisdf({"--depth", "5", "--threads", threads, "--out", dir.file("with.grid"),
                                          "--triangles", dir.file("t" + threads + ".npy")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
    }
    const ProgramResult plain = Trisdf({"--depth", "5", "--out", dir.file("without.grid")});
    ASSERT_EQ(plain.exitStatus, 0) << plain.err;
    EXPECT_EQ(ReadFile(dir.file("with.grid")), ReadFile(dir.file("without.grid")));
    EXPECT_EQ(ReadFile(dir.file("t1.npy")), ReadFile(dir.file("t4.npy")));
    const GridFile grid = ReadGridFile(dir.file("with.grid"));
    const std::vector<std::int32_t> named = ReadTriangleNpy(dir.file("t1.npy"), 32);
    const double voxel = grid.transform[0][0];
    for (int z = 0, i = 0; z < 32; z++)
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++, i++)
            {
                // Unlike the unfilled band, the exact path reaches the whole grid, so -1 is not
                // allowed anywhere.
                ASSERT_GE(named[i], 0) << i;
                ASSERT_LT(named[i], static_cast<int>(mesh.triangles.size()));
                // A voxel the surface passes through names a triangle through it: within half a
                // diagonal of its centre.
                if (grid.samples[i] == 0)
                {
                    // Tested just for voxels at 0. Elsewhere the exact path measures to the
                    // nearest touched voxel's centre, so its value need not equal the distance to
                    // the named triangle.
                    ASSERT_LE(mesh.distance(VoxelCentre(grid, x, y, z), named[i]) / voxel, std::sqrt(3.0) / 2 + 1e-9);
                }
            }
}

TEST(TrisdfTriangles, NamesThatCannotBeWrittenLeaveNeitherOutput)
{
    TempDir dir;
    // Shows first that the same kind of request succeeds with a good name. Its file stays in the
    // folder and therefore appears in the list expected after each refusal.
    ASSERT_EQ(Trisdf({"--depth", "3", "--triangles", dir.file("folder.npy")}).exitStatus, 0);
    // A folder named like the file cannot be opened as one.
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("sub.npy")));
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--out", dir.file("a.grid"), "--triangles", dir.file("t.txt")}, "--triangles writes a .npy file"},
        {{"--out", dir.file("a.grid"), "--triangles", dir.file("none/t.npy")}, "Failed to open for writing"},
        {{"--out", dir.file("a.grid"), "--triangles", dir.file("sub.npy")}, "Failed to open for writing"},
        {{"--out", dir.file("a.npy"), "--triangles", dir.file("a.npy")}, "name the same file"},
        {{"--out", dir.file("none/a.grid"), "--triangles", dir.file("t.npy")}, "for writing"},
    };
    // The banded path writes the triangles after the run, the exact one while it ends.
    for (const std::string radius : {"1", "-1"})
        for (const Case& c : cases)
        {
            std::vector<std::string> args = {"--depth", "3", "--lockDepth", "3", "--radius", radius};
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ProgramResult run = Trisdf(args);
            EXPECT_EQ(run.exitStatus, 1) << c.message << " radius " << radius;
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
            // Comparing the whole folder catches either output as well as a leftover under another
            // name. It also shows that the earlier cases left nothing for this one to find.
            EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"folder.npy", "sub.npy"})) << c.message;
        }
}

TEST(TrisdfTriangles, AFailureAfterTheTrianglesAreNamedLeavesNoFile)
{
    // The transform's check fails once the exact path has named the triangles and begun their file.
    TempDir dir;
    // 1e300 is a valid double, so the mesh is read without complaint, but the voxel side that
    // follows from it, 2e300 / 16, is far above the largest float, about 3.4e38.
    WriteFile(dir.file("far.ply"), "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\nproperty double y\n"
                                   "property double z\nelement face 1\nproperty list uchar int vertex_indices\n"
                                   "end_header\n0 0 0\n1e300 0 0\n0 1 0\n3 0 1 2\n");
    for (const char* threads : {"1", "4"})
    {
        const ProgramResult run = RunProgram("trisdf", {"--in", dir.file("far.ply"), "--depth", "4", "--threads",
                                                        threads, "--triangles", dir.file("t.npy")});
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find("too large for the single-precision"), std::string::npos) << run.err;
        // Just the input may remain: the triangle file that was already begun has to be gone, with
        // one thread and with several.
        EXPECT_EQ(FileNames(dir.path()), (std::set<std::string>{"far.ply"}));
    }
}
