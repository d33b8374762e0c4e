// slicesdf end to end: image stacks in every format against a brute-force signed distance of
// the same label volume, and the program's failure reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "tests/support/GridFileReader.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    struct Volume
    {
        unsigned int nx, ny, nz;
        std::vector<unsigned int> labels; // x fastest
        unsigned int at(long long x, long long y, long long z) const { return labels[(z * ny + y) * nx + x]; }
    };

    // Signed distance computed directly from its definition: boundary voxels are target voxels
    // with a differing 26-neighbour inside the volume; every voxel takes the distance to the
    // nearest boundary voxel centre, negated inside the region.
    std::vector<float> BruteForceSignedDistance(const Volume& v, unsigned int target)
    {
        std::vector<std::array<long long, 3>> boundary;
        for (long long z = 0; z < v.nz; z++)
            for (long long y = 0; y < v.ny; y++)
                for (long long x = 0; x < v.nx; x++)
                {
                    if (v.at(x, y, z) != target) continue;
                    bool edge = false;
                    for (int dz = -1; dz <= 1; dz++)
                        for (int dy = -1; dy <= 1; dy++)
                            for (int dx = -1; dx <= 1; dx++)
                            {
                                const long long qx = x + dx, qy = y + dy, qz = z + dz;
                                if (qx >= 0 && qy >= 0 && qz >= 0 && qx < v.nx && qy < v.ny && qz < v.nz &&
                                    v.at(qx, qy, qz) != target)
                                    edge = true;
                            }
                    if (edge) boundary.push_back({x, y, z});
                }
        const unsigned long long far = 1ull * v.nx * v.nx + 1ull * v.ny * v.ny + 1ull * v.nz * v.nz;
        std::vector<float> out;
        for (long long z = 0; z < v.nz; z++)
            for (long long y = 0; y < v.ny; y++)
                for (long long x = 0; x < v.nx; x++)
                {
                    unsigned long long best = far;
                    for (const auto& b : boundary)
                        best = std::min<unsigned long long>(best, (x - b[0]) * (x - b[0]) + (y - b[1]) * (y - b[1]) +
                                                                      (z - b[2]) * (z - b[2]));
                    const float d = static_cast<float>(std::sqrt(static_cast<double>(best)));
                    out.push_back(v.at(x, y, z) == target ? -d : d);
                }
        return out;
    }

    // Two or three colours in random blobs; colours are chosen so that every format keeps them.
    Volume RandomVolume(unsigned int nx, unsigned int ny, unsigned int nz, const std::vector<unsigned int>& colours,
                        unsigned int seed)
    {
        std::mt19937 random(seed);
        Volume v{nx, ny, nz, std::vector<unsigned int>(std::size_t(nx) * ny * nz, colours[0])};
        for (int blob = 0; blob < 6; blob++)
        {
            const double cx = random() % nx, cy = random() % ny, cz = random() % nz, r = 1 + random() % 3;
            const unsigned int colour = colours[1 + random() % (colours.size() - 1)];
            for (unsigned int z = 0; z < nz; z++)
                for (unsigned int y = 0; y < ny; y++)
                    for (unsigned int x = 0; x < nx; x++)
                        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - cz) * (z - cz) <= r * r)
                            v.labels[(std::size_t(z) * ny + y) * nx + x] = colour;
        }
        return v;
    }

    std::vector<unsigned char> SliceRGB(const Volume& v, unsigned int z)
    {
        std::vector<unsigned char> rgb;
        for (unsigned int y = 0; y < v.ny; y++)
            for (unsigned int x = 0; x < v.nx; x++)
            {
                const unsigned int label = v.at(x, y, z);
                rgb.push_back(label >> 16);
                rgb.push_back((label >> 8) & 255);
                rgb.push_back(label & 255);
            }
        return rgb;
    }

    std::string RawPBM(const Volume& v, unsigned int z)
    {
        std::string bytes = "P4\n" + std::to_string(v.nx) + " " + std::to_string(v.ny) + "\n";
        for (unsigned int y = 0; y < v.ny; y++)
        {
            std::string row((v.nx + 7) / 8, '\0');
            for (unsigned int x = 0; x < v.nx; x++)
                if (v.at(x, y, z)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            bytes += row;
        }
        return bytes;
    }

    std::string PlainPBM(const Volume& v, unsigned int z)
    {
        std::string bytes = "P1\n# plain bitmap\n" + std::to_string(v.nx) + " " + std::to_string(v.ny) + "\n";
        for (unsigned int y = 0; y < v.ny; y++)
        {
            for (unsigned int x = 0; x < v.nx; x++) bytes += v.at(x, y, z) == 0x313131 ? "1 " : "0";
            bytes += "\n";
        }
        return bytes;
    }

    // Writes the slices in one format and the list file; returns the list's path.
    std::string WriteStack(const TempDir& dir, const Volume& v, const std::string& format)
    {
        std::string list;
        for (unsigned int z = 0; z < v.nz; z++)
        {
            const std::string name = dir.file("slice" + std::to_string(z) + "." + format);
            if (format == "png") WriteRGBPNG(name, v.nx, v.ny, SliceRGB(v, z));
            if (format == "bmp") WriteFile(name, BMPBytes(v.nx, v.ny, SliceRGB(v, z), 0xAB));
            if (format == "pbm") WriteFile(name, z % 2 ? RawPBM(v, z) : PlainPBM(v, z));
            if (format == "jpg")
            {
                std::vector<unsigned char> grey;
                for (unsigned int i = 0; i < v.nx * v.ny; i++) grey.push_back(v.labels[z * v.nx * v.ny + i] & 255);
                WriteFile(name, JPEGBytes(v.nx, v.ny, 1, grey));
            }
            list += name + "\n";
        }
        WriteFile(dir.file("list.txt"), list);
        return dir.file("list.txt");
    }

    void ExpectSameBits(const std::vector<float>& actual, const std::vector<float>& expected)
    {
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < actual.size(); i++)
            ASSERT_EQ(std::memcmp(&actual[i], &expected[i], sizeof(float)), 0)
                << "voxel " << i << ": " << actual[i] << " != " << expected[i];
    }
} // namespace

TEST(Slicesdf, StacksInEveryFormatMatchBruteForce)
{
    const struct
    {
        const char* format;
        std::vector<unsigned int> colours;
        unsigned int target;
        unsigned int nx, ny, nz;
    } cases[] = {
        {"png", {0x000000, 0xFF0000, 0x00FF7F}, 0xFF0000, 9, 7, 6},
        {"bmp", {0x102030, 0xFF0000, 0x00FF7F}, 0x00FF7F, 5, 6, 4}, // 5 * 3 bytes: padded rows
        // Raw PBM slices give labels 0 and 0xFFFFFF, plain ones 0x303030 and 0x313131; the
        // volume is laid out so that each slice uses the pair its form produces.
        {"jpg", {0x000000, 0xFFFFFF}, 0xFFFFFF, 16, 16, 3},
    };
    for (const auto& c : cases)
    {
        TempDir dir;
        Volume v = RandomVolume(c.nx, c.ny, c.nz, c.colours, 11);
        if (std::string(c.format) == "jpg")
        {
            // Flat 8x8 blocks decode exactly from a quality-100 JPEG.
            for (unsigned int z = 0; z < v.nz; z++)
                for (unsigned int y = 0; y < v.ny; y++)
                    for (unsigned int x = 0; x < v.nx; x++)
                        v.labels[(z * v.ny + y) * v.nx + x] = ((x / 8 + y / 8 + z) % 2) ? 0xFFFFFF : 0;
        }
        const std::string list = WriteStack(dir, v, c.format);
        const std::string id[3] = {std::to_string(c.target >> 16), std::to_string((c.target >> 8) & 255),
                                   std::to_string(c.target & 255)};
        const ProgramResult run =
            RunProgram("slicesdf", {"--in", list, "--id", id[0], id[1], id[2], "--out", dir.file("out.grid")});
        ASSERT_EQ(run.exitStatus, 0) << c.format << "\n" << run.err;
        EXPECT_EQ(run.err, "");
        const GridFile grid = ReadGridFile(dir.file("out.grid"));
        EXPECT_EQ(grid.res, (std::array<unsigned int, 3>{c.nx, c.ny, c.nz}));
        for (int r = 0; r < 4; r++)
            for (int k = 0; k < 4; k++) EXPECT_EQ(grid.transform[r][k], r == k ? 1 : 0);
        ExpectSameBits(grid.samples, BruteForceSignedDistance(v, c.target));
    }
}

// Squared distances beyond 2^24, where a float no longer holds every integer: the square roots
// must be those of the exact squares (at (6145, 2) from the seed, for one, the float square root
// of the rounded square is 6145 while the distance rounds to 6145.00049).
TEST(Slicesdf, WideSliceWithLargeSquaredDistancesMatchesBruteForce)
{
    TempDir dir;
    Volume v{6200, 3, 1, std::vector<unsigned int>(3 * 6200, 0)};
    v.labels[6190] = 0xFF0000;
    const std::string list = WriteStack(dir, v, "png");
    const ProgramResult run = RunProgram("slicesdf", {"--in", list, "--id", "255", "0", "0", "--out", dir.file("o")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectSameBits(ReadGridFile(dir.file("o")).samples, BruteForceSignedDistance(v, 0xFF0000));
}

TEST(Slicesdf, PlainAndRawBitmaps)
{
    // Plain slices hold '0'/'1' codes (labels 0x303030 / 0x313131), raw ones 0 / 0xFFFFFF.
    TempDir dir;
    Volume v{8, 5, 4, std::vector<unsigned int>(8 * 5 * 4)};
    std::mt19937 random(3);
    for (unsigned int z = 0; z < 4; z++)
        for (unsigned int i = 0; i < 40; i++)
        {
            const bool on = random() % 3 == 0;
            v.labels[z * 40 + i] = z % 2 ? (on ? 0xFFFFFF : 0) : (on ? 0x313131 : 0x303030);
        }
    const std::string list = WriteStack(dir, v, "pbm");
    const ProgramResult run = RunProgram("slicesdf", {"--in", list, "--id", "49", "49", "49", "--out", dir.file("o")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectSameBits(ReadGridFile(dir.file("o")).samples, BruteForceSignedDistance(v, 0x313131));
}

TEST(Slicesdf, SameResultForAnyThreadCountAndTimingLines)
{
    TempDir dir;
    const Volume v = RandomVolume(13, 11, 9, {0, 0xFF0000, 0x0000FF}, 5);
    const std::string list = WriteStack(dir, v, "png");
    const unsigned int many = 4 * std::max(1u, std::thread::hardware_concurrency());
    std::string first;
    for (unsigned int threads : {1u, 3u, many})
    {
        const std::string out = dir.file("threads-" + std::to_string(threads) + ".grid");
        const ProgramResult run = RunProgram(
            "slicesdf", {"--in", list, "--id", "255", "0", "0", "--threads", std::to_string(threads), "--out", out});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::string bytes = ReadFile(out);
        if (first.empty()) first = bytes;
        EXPECT_EQ(bytes, first) << threads << " threads";
    }

    const auto lines = [](const std::string& text)
    {
        std::vector<std::string> labels;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) labels.push_back(line.substr(0, line.find(':') + 1));
        return labels;
    };
    const ProgramResult quiet = RunProgram("slicesdf", {"--in", list, "--id", "255", "0", "0"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(lines(quiet.out), (std::vector<std::string>{"Read grid:", "Got mask:"}));
    const ProgramResult verbose = RunProgram("slicesdf", {"--in", list, "--id", "255", "0", "0", "--verbose"});
    EXPECT_EQ(lines(verbose.out),
              (std::vector<std::string>{"Read grid:", "Got mask:", "Initial propagation:", "Remaining propagation:"}));
    EXPECT_NE(verbose.out.find("(s)\n"), std::string::npos);
}

TEST(Slicesdf, RegionFillingTheVolumeHasNoBoundary)
{
    TempDir dir;
    const Volume v{3, 2, 2, std::vector<unsigned int>(12, 0xFF0000)};
    const std::string list = WriteStack(dir, v, "png");
    const ProgramResult run = RunProgram("slicesdf", {"--in", list, "--id", "255", "0", "0", "--out", dir.file("o")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (float s : ReadGridFile(dir.file("o")).samples) EXPECT_EQ(s, -std::sqrt(17.f));
}

TEST(Slicesdf, UsageText)
{
    const ProgramResult none = RunProgram("slicesdf", {});
    EXPECT_EQ(none.exitStatus, 1);
    const std::string path = BinaryPath("slicesdf");
    const ProgramResult run = RunProgram("slicesdf", {"--threads", "3", "--in"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Usage: " + path +
                           "\n\t --in <input image list>\n\t --id <color id>\n\t[--out <output signed EDT>]\n"
                           "\t[--threads <num threads>=3]\n\t[--verbose]\n");
    EXPECT_EQ(RunProgram("slicesdf", {"--in", "missing-list.txt"}).exitStatus, 1);
}

TEST(Slicesdf, FailuresReportAndWriteNothing)
{
    TempDir dir;
    WriteRGBPNG(dir.file("a.png"), 5, 5, std::vector<unsigned char>(75, 0));
    WriteRGBPNG(dir.file("b.png"), 4, 4, std::vector<unsigned char>(48, 0));
    WriteFile(dir.file("mismatch.txt"), dir.file("a.png") + "\n" + dir.file("b.png") + "\n");
    WriteFile(dir.file("single.txt"), dir.file("a.png") + "\n");
    WriteFile(dir.file("empty.txt"), "");
    WriteFile(dir.file("gap.txt"), dir.file("a.png") + "\n\n" + dir.file("a.png") + "\n");
    const std::string out = dir.file("out.grid");
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--in", dir.file("mismatch.txt"), "--id", "0", "0", "0"},
         "Image[1] resolution doesn't match: ( 4 , 4 ) != ( 5 , 5 )"},
        {{"--in", dir.file("single.txt"), "--id", "1", "0", "0"}, "Could not find voxel with target id"},
        {{"--in", dir.file("single.txt"), "--id", "0", "256", "0"}, "Could not find voxel with target id"},
        {{"--in", dir.file("empty.txt"), "--id", "0", "0", "0"}, "Could not find voxel with target id"},
        {{"--in", dir.file("gap.txt"), "--id", "0", "0", "0"}, "Unsupported image file extension"},
        {{"--in", dir.file("nothing.txt"), "--id", "0", "0", "0"}, "[EXCEPTION] CmdLineParser.cpp (Line "},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--threads", "0"}, "Thread count must be at least 1"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--threads", "100000"},
         "Thread count must be at most 4096: 100000"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--out", dir.file("no/such/dir.grid")},
         "Failed to open grid file for writing: "},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = c.args;
        if (c.message.find("grid file") == std::string::npos)
        {
            args.push_back("--out");
            args.push_back(out);
        }
        const ProgramResult run = RunProgram("slicesdf", args);
        EXPECT_EQ(run.exitStatus, 1) << c.message << "\n" << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(out)) << c.message;
    }
    const ProgramResult empty = RunProgram("slicesdf", {"--in", dir.file("empty.txt"), "--id", "0", "0", "0"});
    EXPECT_EQ(empty.out.rfind("Read grid: ", 0), 0u);
}
