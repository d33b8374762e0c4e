// slicesdf --multilabel end to end: PNG stacks and an NRRD volume against a brute-force distance
// from every voxel to the nearest voxel of another label (and of the border layer with
// --border), and its refused arguments, which write nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "tests/support/GridFileReader.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // Label 0 is the background and its voxels have distance 0. Values are 64 bits wide so that
    // the labels of an int64 volume fit without merging.
    struct Labels
    {
        unsigned int nx, ny, nz;
        std::vector<std::int64_t> values; // x fastest
    };

    // Every voxel against every voxel of another label, in double; 0 at label 0, +inf where
    // there is no other label.
    std::vector<double> BruteForce(const Labels& v, const std::array<double, 3>& w, bool border)
    {
        // With the border the search box grows by one voxel on each side, from -1 to n inclusive,
        // since the upper bound n - lo becomes n + 1. One layer is enough: anything farther out is
        // farther away. A single labelled voxel at unit spacing thus gets 1 with the border and
        // infinity without.
        const long long lo = border ? -1 : 0;
        std::vector<double> out;
        for (long long z = 0; z < v.nz; z++)
            for (long long y = 0; y < v.ny; y++)
                for (long long x = 0; x < v.nx; x++)
                {
                    const std::int64_t label = v.values[(z * v.ny + y) * v.nx + x];
                    double least = label == 0 ? 0 : std::numeric_limits<double>::infinity();
                    // The label test in the loop condition skips the whole search for background
                    // voxels, whose result is already 0.
                    for (long long qz = lo; label != 0 && qz < v.nz - lo; qz++)
                        for (long long qy = lo; qy < v.ny - lo; qy++)
                            for (long long qx = lo; qx < v.nx - lo; qx++)
                            {
                                const bool inside =
                                    qx >= 0 && qy >= 0 && qz >= 0 && qx < v.nx && qy < v.ny && qz < v.nz;
                                // Border positions have no entry in the values, so the range test
                                // must come first and short-circuit the lookup. They are never
                                // skipped, which makes them count as another label for each voxel
                                // searched from.
                                if (inside && v.values[(qz * v.ny + qy) * v.nx + qx] == label) continue;
                                const double ax = (qx - x) * w[0], ay = (qy - y) * w[1], az = (qz - z) * w[2];
                                least = std::min(least, ax * ax + ay * ay + az * az);
                            }
                    out.push_back(std::sqrt(least));
                }
        return out;
    }

    void ExpectMatches(const std::string& file, const Labels& v, const std::array<double, 3>& w, bool border)
    {
        const GridFile grid = ReadGridFile(file);
        const std::vector<double> expected = BruteForce(v, w, border);
        ASSERT_EQ(grid.samples.size(), expected.size());
        // With unit spacing the squares are integers that a double holds exactly, so the result
        // must agree to the last bit. With other spacings the rounding of products and sums may
        // differ, and one step between neighbouring floats is allowed.
        const bool unit = w == std::array<double, 3>{1, 1, 1};
        for (std::size_t i = 0; i < expected.size(); i++)
        {
            const float e = static_cast<float>(expected[i]);
            // Read as integers, neighbouring floats of the same sign differ by 1, so the
            // difference counts representable steps. Infinity matches infinity with 0 steps, while
            // -0 against 0 is far apart and fails. Subtracting in 64 bits avoids overflow.
            std::int32_t a, b;
            std::memcpy(&a, &grid.samples[i], 4);
            std::memcpy(&b, &e, 4);
            ASSERT_LE(std::abs(std::int64_t(a) - b), unit ? 0 : 1)
                << "voxel " << i << ": " << grid.samples[i] << ", brute force " << e << " border " << border;
        }
    }

    Labels RandomColours(unsigned int nx, unsigned int ny, unsigned int nz, unsigned int seed)
    {
        // Boxes of black (0) and three colours, so that runs of several lengths meet.
        const unsigned int colours[] = {0, 0xFF0000, 0x00FF7F, 0x0000FF};
        std::mt19937 random(seed);
        Labels v{nx, ny, nz, {}};
        // One colour is drawn per 2 x 2 x 2 box. The extra cell covers odd sizes: for nx = 9 the
        // index x / 2 reaches 4 and needs 9 / 2 + 1 = 5 cells; for an even size the last cell
        // stays unused.
        std::vector<unsigned int> coarse((nx / 2 + 1) * (ny / 2 + 1) * (nz / 2 + 1));
        for (auto& c : coarse) c = colours[random() % 4];
        for (unsigned int z = 0; z < nz; z++)
            for (unsigned int y = 0; y < ny; y++)
                for (unsigned int x = 0; x < nx; x++)
                    v.values.push_back(coarse[((z / 2) * (ny / 2 + 1) + y / 2) * (nx / 2 + 1) + x / 2]);
        return v;
    }

    std::string WritePNGStack(const TempDir& dir, const Labels& v)
    {
        std::string list;
        for (unsigned int z = 0; z < v.nz; z++)
        {
            std::vector<unsigned char> rgb;
            for (unsigned int i = 0; i < v.nx * v.ny; i++)
            {
                // The label is the colour as 0xRRGGBB, so it must fit in 24 bits: 0x00FF7F is
                // written as the bytes 0, 255, 127. The program has to tell the colours apart
                // again without being given an id.
                const auto label = static_cast<unsigned int>(v.values[z * v.nx * v.ny + i]);
                rgb.push_back(label >> 16);
                rgb.push_back((label >> 8) & 255);
                rgb.push_back(label & 255);
            }
            const std::string name = dir.file("slice" + std::to_string(z) + ".png");
            WriteRGBPNG(name, v.nx, v.ny, rgb);
            list += name + "\n";
        }
        WriteFile(dir.file("list.txt"), list);
        return dir.file("list.txt");
    }
} // namespace

TEST(SlicesdfMultilabel, StacksMatchBruteForceWithSpacingsAndBorder)
{
    TempDir dir;
    const Labels v = RandomColours(9, 8, 7, 3);
    const std::string list = WritePNGStack(dir, v);
    // The words go on the command line and the numbers into the brute force, so the two must be
    // changed together. Empty words leave the option out and test the default of 1 1 1.
    const struct
    {
        std::vector<std::string> words;
        std::array<double, 3> spacing;
    } spacings[] = {{{}, {1, 1, 1}}, {{"1", "1", "3"}, {1, 1, 3}}, {{"0.5", "0.7", "2.5"}, {0.5, 0.7, 2.5}}};
    for (const auto& s : spacings)
        for (bool border : {false, true})
        {
            std::vector<std::string> args = {"--in", list, "--multilabel", "--out", dir.file("o.grid")};
            if (border) args.push_back("--border");
            if (!s.words.empty())
            {
                args.push_back("--spacing");
                args.insert(args.end(), s.words.begin(), s.words.end());
            }
            // 15 threads are more than the 9, 8 or 7 voxels along any axis, so work shared out by
            // slices or rows leaves some threads with nothing to do.
            for (const char* threads : {"1", "15"})
            {
                std::vector<std::string> withThreads = args;
                withThreads.insert(withThreads.end(), {"--threads", threads});
                const ProgramResult run = RunProgram("slicesdf", withThreads);
                ASSERT_EQ(run.exitStatus, 0) << run.err;
                // Both runs write o.grid, so its content is copied aside before the next run
                // replaces it. The brute force then needs to check the last file only, as the two
                // copies must be equal.
                WriteFile(dir.file(std::string("t") + threads), ReadFile(dir.file("o.grid")));
            }
            EXPECT_EQ(ReadFile(dir.file("t1")), ReadFile(dir.file("t15")));
            ExpectMatches(dir.file("o.grid"), v, s.spacing, border);
        }
}

TEST(SlicesdfMultilabel, VolumeValuesAreLabelsNegativeOnesIncluded)
{
    TempDir dir;
    Labels v{6, 5, 4, {}};
    std::mt19937 random(8);
    std::string data;
    for (unsigned int i = 0; i < v.nx * v.ny * v.nz; i++)
    {
        // The cast to int before the subtraction matters: the generator returns an unsigned value,
        // and 0 - 1 would wrap instead of giving -1. The label -1 is an ordinary one here; 0 alone
        // is background.
        const std::int16_t value = static_cast<std::int16_t>(static_cast<int>(random() % 4) - 1); // -1 .. 2
        v.values.push_back(value);
        // Low byte first, as the header's "endian: little" promises: -1 becomes FF FF and 2
        // becomes 02 00.
        data.push_back(static_cast<char>(value & 0xFF));
        data.push_back(static_cast<char>((value >> 8) & 0xFF));
    }
    WriteFile(dir.file("v.nrrd"),
              "NRRD0004\ntype: int16\ndimension: 3\nsizes: 6 5 4\nencoding: raw\nendian: little\n\n" + data);
    for (bool border : {false, true})
    {
        std::vector<std::string> args = {"--in", dir.file("v.nrrd"), "--multilabel", "--out", dir.file("o.grid")};
        if (border) args.push_back("--border");
        const ProgramResult run = RunProgram("slicesdf", args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ExpectMatches(dir.file("o.grid"), v, {1, 1, 1}, border);
    }
}

TEST(SlicesdfMultilabel, SixtyFourBitVolumeValuesAreLabelsWithEveryBit)
{
    // Labels that a cut to 32 bits would merge: int64 and uint64 values equal in their low 32
    // bits, and doubles that no float tells apart (with -0.0 as 0).
    TempDir dir;
    Labels v{7, 5, 4, {}};
    std::mt19937 random(11);
    for (unsigned int i = 0; i < v.nx * v.ny * v.nz; i++) v.values.push_back(static_cast<int>(random() % 4));
    const auto volume = [&](const char* type, const auto& value)
    {
        std::string data;
        for (const std::int64_t label : v.values)
        {
            const auto sample = value(label);
            char bytes[8];
            // Each mapping must return an 8-byte type. The bytes are copied in the machine's own
            // order, so the "endian: little" in the header holds on a little-endian host.
            std::memcpy(bytes, &sample, 8);
            data.append(bytes, 8);
        }
        const std::string name = dir.file(std::string(type) + ".nrrd");
        WriteFile(name, std::string("NRRD0004\ntype: ") + type +
                            "\ndimension: 3\nsizes: 7 5 4\nencoding: raw\nendian: little\n\n" + data);
        return name;
    };
    // The integers are shifted by 33 bits or more, so their low 32 bits are all 0 and a cut would
    // turn every label into background. The doubles lie 1e-15 apart near 0.1, where floats are
    // about 7e-9 apart. -0.0 equals 0 but has its sign bit set, so comparing bits would miss the
    // background.
    const std::string files[] = {
        volume("int64", [](std::int64_t l) { return l == 3 ? std::int64_t(-1) << 40 : l << 36; }),
        volume("uint64", [](std::int64_t l) { return std::uint64_t(l) << 33; }),
        volume("double", [](std::int64_t l) { return l == 0 ? -0.0 : 0.1 + l * 1e-15; }),
    };
    for (const std::string& file : files)
        for (bool border : {false, true})
        {
            std::vector<std::string> args = {"--in", file, "--multilabel", "--out", dir.file("o.grid")};
            if (border) args.push_back("--border");
            const ProgramResult run = RunProgram("slicesdf", args);
            ASSERT_EQ(run.exitStatus, 0) << file << ": " << run.err;
            ExpectMatches(dir.file("o.grid"), v, {1, 1, 1}, border);
        }
}

TEST(SlicesdfMultilabel, RefusedArgumentsWriteNothing)
{
    TempDir dir;
    const Labels v = RandomColours(4, 4, 2, 5);
    const std::string list = WritePNGStack(dir, v);
    const std::string out = dir.file("out.grid");
    // An empty list is a readable input without any voxel, which is a different failure from a
    // missing file.
    WriteFile(dir.file("empty.txt"), "");
    // 1e-300 is positive and finite, so it passes the check of the single value; it is refused
    // later because its square, 1e-600, is below what a double can hold.
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"--in", list, "--id", "255", "0", "0", "--border"}, "--border needs --multilabel"},
        {{"--in", list, "--multilabel", "--id", "255", "0", "0"}, "give neither --id nor --label with it"},
        {{"--in", list, "--multilabel", "--label", "3"}, "give neither --id nor --label with it"},
        {{"--in", list, "--multilabel", "--spacing", "1", "0", "1"}, "--spacing value is not a positive finite"},
        {{"--in", list, "--multilabel", "--spacing", "1e-300", "1", "1"}, "Voxel spacing out of range"},
        {{"--in", dir.file("empty.txt"), "--multilabel"}, "--multilabel needs an input of at least one voxel"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = c.args;
        // Each case names the same output, so the check that it does not exist tests a run that
        // was asked to write.
        args.insert(args.end(), {"--out", out});
        const ProgramResult run = RunProgram("slicesdf", args);
        EXPECT_EQ(run.exitStatus, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(out)) << c.message;
    }
}
