// slicesdf end to end: image stacks in every format against a brute-force signed distance of
// the same label volume, and the program's failure reports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

#include "tests/distance/SpacedBruteForce.h"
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
        // There is no range check: callers keep the coordinates inside the volume. The long long
        // arguments also carry the index arithmetic beyond 32 bits.
        unsigned int at(long long x, long long y, long long z) const { return labels[(z * ny + y) * nx + x]; }
    };

    // The boundary voxels: target voxels with a differing 26-neighbour inside the volume.
    std::vector<std::array<long long, 3>> BoundaryVoxels(const Volume& v, unsigned int target)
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
                                // A neighbour outside the volume is passed over, so the faces of
                                // the volume are no boundary by themselves. In a row of target,
                                // target, other, x = 1 alone is a boundary voxel. The offset (0,
                                // 0, 0) is visited too but cannot differ from the target.
                                if (qx >= 0 && qy >= 0 && qz >= 0 && qx < v.nx && qy < v.ny && qz < v.nz &&
                                    v.at(qx, qy, qz) != target)
                                    edge = true;
                            }
                    if (edge) boundary.push_back({x, y, z});
                }
        return boundary;
    }

    // Signed distance computed directly from its definition: every voxel takes the distance to
    // the nearest boundary voxel centre, negated inside the region.
    std::vector<float> BruteForceSignedDistance(const Volume& v, unsigned int target)
    {
        const std::vector<std::array<long long, 3>> boundary = BoundaryVoxels(v, target);
        // The squared diagonal of the volume is larger than any squared distance between two of
        // its voxels, so it serves as the starting value. If there is no boundary voxel it
        // survives as the result: for 3 x 2 x 2 it is 9 + 4 + 4 = 17.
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
                    // The integer square is exact and is rounded to float just once, after the
                    // root in double. Taking the root of a float square would give other bits for
                    // large distances.
                    const float d = static_cast<float>(std::sqrt(static_cast<double>(best)));
                    // A boundary voxel belongs to the target and has distance 0, so it gets -0.0.
                    // ExpectSameBits tells that from +0.0, which makes the sign of zero part of
                    // what is tested.
                    out.push_back(v.at(x, y, z) == target ? -d : d);
                }
        return out;
    }

    // Two or three colours in random blobs; colours are chosen so that every format keeps them.
    Volume RandomVolume(unsigned int nx, unsigned int ny, unsigned int nz, const std::vector<unsigned int>& colours,
                        unsigned int seed)
    {
        std::mt19937 random(seed);
        // The first colour fills the volume as background; the blobs are painted over it, and
        // later ones may cover earlier ones.
        Volume v{nx, ny, nz, std::vector<unsigned int>(std::size_t(nx) * ny * nz, colours[0])};
        for (int blob = 0; blob < 6; blob++)
        {
            // The centre is a voxel of the volume and the radius is 1, 2 or 3. The declarators are
            // evaluated from left to right, so a seed gives the same volume with each compiler.
            const double cx = random() % nx, cy = random() % ny, cz = random() % nz, r = 1 + random() % 3;
            // Index 0 is left out, so a blob never has the background colour. This needs at least
            // two colours: with one the remainder would be taken by 0.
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
                // No mask is needed for the top byte as long as labels stay within 24 bits, which
                // holds for the colours used in these tests.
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
            // A raw bitmap row starts on a byte boundary, so the width is rounded up to whole
            // bytes: 8 pixels take 1 byte, 9 would take 2.
            std::string row((v.nx + 7) / 8, '\0');
            // The leftmost pixel is the highest bit: x = 3 sets 0x80 >> 3 = 0x10. Any label other
            // than 0 sets the bit, so a volume meant for this form should hold 0 and 0xFFFFFF.
            for (unsigned int x = 0; x < v.nx; x++)
                if (v.at(x, y, z)) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
            bytes += row;
        }
        return bytes;
    }

    std::string PlainPBM(const Volume& v, unsigned int z)
    {
        // The comment line between the magic number and the size is allowed by the format and
        // makes the reader skip it.
        std::string bytes = "P1\n# plain bitmap\n" + std::to_string(v.nx) + " " + std::to_string(v.ny) + "\n";
        for (unsigned int y = 0; y < v.ny; y++)
        {
            // A "1" is followed by a space and a "0" is not, so a row mixes separated and
            // adjoining digits, both of which the plain form permits. The label 0x313131 is the
            // character code of '1' in all three bytes.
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
            // Odd slices are raw and even ones plain. A test that builds a bitmap volume must use
            // the same parity when it picks labels, since the two forms are read back as different
            // values.
            if (format == "pbm") WriteFile(name, z % 2 ? RawPBM(v, z) : PlainPBM(v, z));
            if (format == "jpg")
            {
                std::vector<unsigned char> grey;
                // One grey component is written, taken from the low byte, so the label must have
                // three equal bytes to come back unchanged: 0xFFFFFF is stored as 255.
                for (unsigned int i = 0; i < v.nx * v.ny; i++) grey.push_back(v.labels[z * v.nx * v.ny + i] & 255);
                WriteFile(name, JPEGBytes(v.nx, v.ny, 1, grey));
            }
            list += name + "\n";
        }
        WriteFile(dir.file("list.txt"), list);
        return dir.file("list.txt");
    }

    // Comparing bytes instead of values catches a wrong sign of zero, which == would accept. The
    // check stops at the first voxel that differs, so a bad run does not print thousands of lines.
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
    // The targets differ in kind: pure red sets one byte, while 0x00FF7F has three different
    // bytes, so a reader that swaps channels, easy to do with the blue-first order of BMP, would
    // not find it.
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
        // The id is passed as three decimal words, red first: 0x00FF7F becomes 0 255 127.
        const std::string id[3] = {std::to_string(c.target >> 16), std::to_string((c.target >> 8) & 255),
                                   std::to_string(c.target & 255)};
        const ProgramResult run =
            RunProgram("slicesdf", {"--in", list, "--id", id[0], id[1], id[2], "--out", dir.file("out.grid")});
        ASSERT_EQ(run.exitStatus, 0) << c.format << "\n" << run.err;
        // A successful run must also keep quiet on the error stream, so a stray decoder warning
        // fails the test.
        EXPECT_EQ(run.err, "");
        const GridFile grid = ReadGridFile(dir.file("out.grid"));
        EXPECT_EQ(grid.res, (std::array<unsigned int, 3>{c.nx, c.ny, c.nz}));
        // Without a spacing the file's transform is the identity.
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
    // The index is the x coordinate, as y and z are 0: the single seed sits near the right end.
    // Squares pass 2^24 = 16777216 at about 4096 voxels from it, so roughly the first 2094 voxels
    // of a row test the large values. The voxel named above is at x = 45, y = 2: 6145 * 6145 + 4 =
    // 37761029, while floats of that size are 4 apart.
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
            // The parity follows WriteStack: labels of an even slice are what the plain form
            // gives, those of an odd slice what the raw form gives.
            v.labels[z * 40 + i] = z % 2 ? (on ? 0xFFFFFF : 0) : (on ? 0x313131 : 0x303030);
        }
    const std::string list = WriteStack(dir, v, "pbm");
    // 49 is the character code of '1', so the id selects 0x313131. That label occurs in the plain
    // slices 0 and 2 alone; the set pixels of the raw slices are 0xFFFFFF, another label, and act
    // as surroundings.
    const ProgramResult run = RunProgram("slicesdf", {"--in", list, "--id", "49", "49", "49", "--out", dir.file("o")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectSameBits(ReadGridFile(dir.file("o")).samples, BruteForceSignedDistance(v, 0x313131));
}

TEST(Slicesdf, SameResultForAnyThreadCountAndTimingLines)
{
    TempDir dir;
    const Volume v = RandomVolume(13, 11, 9, {0, 0xFF0000, 0x0000FF}, 5);
    const std::string list = WriteStack(dir, v, "png");
    // Four times the number of processors forces more threads than can run at once. The library
    // may report 0 processors when it cannot tell, hence the lower bound of 1.
    const unsigned int many = 4 * std::max(1u, std::thread::hardware_concurrency());
    for (const std::string spacing : {"1 1 1", "0.5 0.7 2.5"})
    {
        // The single-threaded output becomes the reference and is taken anew for each spacing,
        // because a different spacing gives a different file.
        std::string first;
        for (unsigned int threads : {1u, 3u, many})
        {
            const std::string out = dir.file("threads-" + std::to_string(threads) + ".grid");
            // --spacing comes last so that its three words can simply be appended.
            std::vector<std::string> args = {
                "--in", list, "--id", "255", "0", "0", "--threads", std::to_string(threads), "--out", out, "--spacing"};
            std::istringstream sides(spacing);
            for (std::string side; sides >> side;) args.push_back(side);
            const ProgramResult run = RunProgram("slicesdf", args);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            const std::string bytes = ReadFile(out);
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first) << threads << " threads, spacing " << spacing;
        }
    }

    const auto lines = [](const std::string& text)
    {
        std::vector<std::string> labels;
        std::istringstream stream(text);
        // The text after the colon holds timings, which change from run to run, so a line is cut
        // right behind its first colon. In a line without one, find returns npos and npos + 1 is
        // 0, which gives an empty label; an unexpected line therefore still breaks the comparison.
        for (std::string line; std::getline(stream, line);) labels.push_back(line.substr(0, line.find(':') + 1));
        return labels;
    };
    // There is no --out here: the program must also run without writing a file, and report the
    // same two steps.
    const ProgramResult quiet = RunProgram("slicesdf", {"--in", list, "--id", "255", "0", "0"});
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(lines(quiet.out), (std::vector<std::string>{"Read grid:", "Got mask:"}));
    // The loop covers spacing 1 1 1 and 1 1 3, which must print the same four lines in the same
    // order.
    for (const std::string spacing : {"1", "3"})
    {
        const ProgramResult verbose = RunProgram(
            "slicesdf", {"--in", list, "--id", "255", "0", "0", "--verbose", "--spacing", "1", "1", spacing});
        EXPECT_EQ(
            lines(verbose.out),
            (std::vector<std::string>{"Read grid:", "Got mask:", "Initial propagation:", "Remaining propagation:"}));
        EXPECT_NE(verbose.out.find("(s)\n"), std::string::npos);
    }
}

TEST(Slicesdf, RegionFillingTheVolumeHasNoBoundary)
{
    TempDir dir;
    const Volume v{3, 2, 2, std::vector<unsigned int>(12, 0xFF0000)};
    const std::string list = WriteStack(dir, v, "png");
    const ProgramResult run = RunProgram("slicesdf", {"--in", list, "--id", "255", "0", "0", "--out", dir.file("o")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // There is no differing neighbour, so no boundary, and each voxel gets minus the diagonal in
    // voxels: 3 * 3 + 2 * 2 + 2 * 2 = 17. This is the value BruteForceSignedDistance would keep as
    // its starting one.
    for (float s : ReadGridFile(dir.file("o")).samples) EXPECT_EQ(s, -std::sqrt(17.f));
    // With a spacing: minus the diagonal in its units, sqrt(1.5^2 + 2^2 + 6^2) = 6.5.
    const ProgramResult spaced = RunProgram(
        "slicesdf", {"--in", list, "--id", "255", "0", "0", "--spacing", "0.5", "1", "3", "--out", dir.file("s")});
    ASSERT_EQ(spaced.exitStatus, 0) << spaced.err;
    // The squares add up to 2.25 + 4 + 36 = 42.25, whose root is exact in float, so plain equality
    // is a fair test.
    for (float s : ReadGridFile(dir.file("s")).samples) EXPECT_EQ(s, -6.5f);
}

TEST(Slicesdf, UsageText)
{
    const ProgramResult none = RunProgram("slicesdf", {});
    EXPECT_EQ(none.exitStatus, 1);
    // The usage text starts with the path the program was called by, so the expected text is built
    // from the same path.
    const std::string path = BinaryPath("slicesdf");
    // --in stands last without a value, which leaves the required input missing. --threads 3 comes
    // before it because the text shows the current thread count as the default; a fixed 3 keeps
    // the expected text the same on each machine.
    const ProgramResult run = RunProgram("slicesdf", {"--threads", "3", "--in"});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.out, "Usage: " + path +
                           "\n\t --in <input image list>\n\t --id <color id>\n"
                           "\t[--label <label value> (instead of --id, for volume files and 16-bit slices)]\n"
                           "\t[--multilabel (instead of --id / --label: every label's distance to the nearest voxel "
                           "of another label, 0 the background)]\n"
                           "\t[--border (with --multilabel: the volume is surrounded by background)]\n"
                           "\t[--out <output signed EDT>]\n"
                           "\t[--spacing <sx> <sy> <sz>=1 1 1]\n"
                           "\t[--memory <GiB> (a memory budget; a larger volume is worked out of core)]\n"
                           "\t[--threads <num threads>=3]\n\t[--verbose]\n");
    // A list that cannot be opened also ends with status 1, even with no id given.
    EXPECT_EQ(RunProgram("slicesdf", {"--in", "missing-list.txt"}).exitStatus, 1);
}

TEST(Slicesdf, FailuresReportAndWriteNothing)
{
    TempDir dir;
    // The pixel counts are 5 * 5 * 3 = 75 and 4 * 4 * 3 = 48 bytes. The images are all black, so
    // the id 0 0 0 is present in them and a case with that id has to fail for its own reason.
    WriteRGBPNG(dir.file("a.png"), 5, 5, std::vector<unsigned char>(75, 0));
    WriteRGBPNG(dir.file("b.png"), 4, 4, std::vector<unsigned char>(48, 0));
    WriteFile(dir.file("mismatch.txt"), dir.file("a.png") + "\n" + dir.file("b.png") + "\n");
    WriteFile(dir.file("single.txt"), dir.file("a.png") + "\n");
    WriteFile(dir.file("empty.txt"), "");
    // The empty line in the middle is read as an image with an empty name. It must be reported and
    // not passed over, or the slices after it would move down by one.
    WriteFile(dir.file("gap.txt"), dir.file("a.png") + "\n\n" + dir.file("a.png") + "\n");
    const std::string out = dir.file("out.grid");
    // The id 0 256 0 is there because cutting its parts to a byte would give 0 0 0 and wrongly
    // match the black image. 1e999 is too large for a double and "3mm" has text after the number.
    // --spacing with two words is tried at the end and before another option, since the next
    // option must not be taken for the third value.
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
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "1", "0", "1"},
         "--spacing value is not a positive finite number: 0 (in 1 0 1)"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "-2", "1", "1"},
         "--spacing value is not a positive finite number: -2 (in -2 1 1)"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "1", "1", "nan"},
         "--spacing value is not a positive finite number: nan"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "inf", "1", "1"},
         "--spacing value is not a positive finite number: inf"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "1", "1", "1e999"},
         "--spacing value is not a positive finite number: 1e999"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "1", "two", "1"},
         "--spacing value is not a positive finite number: two"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "1", "2", "3mm"},
         "--spacing value is not a positive finite number: 3mm"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "1", "2"},
         "--spacing needs three numbers <sx> <sy> <sz>, got 2: 1 2"},
        {{"--in", dir.file("single.txt"), "--spacing", "1", "2", "--id", "0", "0", "0"},
         "--spacing needs three numbers <sx> <sy> <sz>, got 2: 1 2"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing"},
         "--spacing needs three numbers <sx> <sy> <sz>, got 0:"},
        {{"--in", dir.file("single.txt"), "--id", "0", "0", "0", "--spacing", "1e-300", "1", "1"},
         "Voxel spacing out of range for squared distances in double: "},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = c.args;
        // The case that fails on opening the output brings its own --out with a folder that does
        // not exist, so it must not get a second one. It is recognised by its message; a new case
        // with those words in its message would be left without an output too.
        if (c.message.find("grid file") == std::string::npos)
        {
            args.push_back("--out");
            args.push_back(out);
        }
        const ProgramResult run = RunProgram("slicesdf", args);
        EXPECT_EQ(run.exitStatus, 1) << c.message << "\n" << run.err;
        // The messages are searched for as parts of the error text, so paths and source lines
        // around them may change.
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_FALSE(FileExists(out)) << c.message;
    }
    const ProgramResult empty = RunProgram("slicesdf", {"--in", dir.file("empty.txt"), "--id", "0", "0", "0"});
    // The empty list is read without complaint and the failure comes one step later, when no voxel
    // has the id: the line about reading is already on standard output.
    EXPECT_EQ(empty.out.rfind("Read grid: ", 0), 0u);
}

// Anisotropic voxels: distances in the units of the spacing against the brute force, the sign
// and negative zero as with unit spacing, and the spacing on the transform's diagonal.
TEST(Slicesdf, SpacingScalesTheDistancesAndTheTransform)
{
    TempDir dir;
    const Volume v = RandomVolume(11, 9, 7, {0, 0xFF0000, 0x00FF7F}, 23);
    const std::string list = WriteStack(dir, v, "png");
    // The seeds are the same boundary voxels as with unit spacing: the spacing changes how far
    // away they are but not which voxels they are.
    const std::vector<SpacedTest::Seed> seeds = [&]
    {
        std::vector<SpacedTest::Seed> out;
        for (const auto& b : BoundaryVoxels(v, 0xFF0000)) out.push_back({b[0], b[1], b[2]});
        return out;
    }();
    // Words and numbers describe the same spacing for the program and for the brute force and must
    // be kept in step. The set includes sides below one thousandth and a ratio of 16 to 1 between
    // two axes.
    const struct
    {
        std::vector<std::string> words;
        SpacedTest::Spacing spacing;
    } cases[] = {
        {{"1", "1", "3"}, {1, 1, 3}},
        {{"0.5", "0.7", "2.5"}, {0.5, 0.7, 2.5}},
        {{"1e-3", "2e-3", "5e-4"}, {1e-3, 2e-3, 5e-4}},
        {{"4", "0.25", "1"}, {4, 0.25, 1}},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {"--in", list, "--id", "255", "0", "0", "--out", dir.file("o"), "--spacing"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const ProgramResult run = RunProgram("slicesdf", args);
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        const GridFile grid = ReadGridFile(dir.file("o"));
        std::vector<float> magnitudes;
        for (std::size_t i = 0; i < grid.samples.size(); i++)
        {
            // Sign and size are checked apart, because the brute force compares magnitudes.
            // signbit is used instead of a comparison with 0 since boundary voxels hold -0.0,
            // which is not less than 0 but must still count as inside.
            ASSERT_EQ(std::signbit(grid.samples[i]), v.labels[i] == 0xFF0000) << "voxel " << i;
            magnitudes.push_back(std::fabs(grid.samples[i]));
        }
        // The comparison requires this counter as an argument; its final value plays no part in
        // the test.
        int nearTies = 0;
        EXPECT_TRUE(SpacedTest::MatchesBruteForce({v.nx, v.ny, v.nz}, seeds, c.spacing, magnitudes, nearTies))
            << c.words[0] << " " << c.words[1] << " " << c.words[2];
        // The header prints the transform with "%f".
        for (int r = 0; r < 4; r++)
            for (int k = 0; k < 4; k++)
            {
                char printed[64];
                // The expected value takes the same path as the one in the file: rounded to float,
                // printed with six decimals and parsed again. 0.7 becomes a float slightly below
                // 0.7, prints as 0.700000 and reads back as 0.7; comparing with the float itself
                // would fail. The last diagonal entry is 1 whatever the spacing.
                std::snprintf(printed, sizeof(printed), "%f",
                              r != k   ? 0.0
                              : r == 3 ? 1.0
                                       : double(float(c.spacing[r])));
                EXPECT_EQ(grid.transform[r][k], std::stod(printed)) << r << ", " << k;
            }
    }
}

TEST(Slicesdf, UnitSpacingWritesTheSameBytesAsNoSpacing)
{
    TempDir dir;
    const Volume v = RandomVolume(12, 10, 8, {0, 0xFF0000, 0x0000FF}, 31);
    const std::string list = WriteStack(dir, v, "png");
    // The list ends with --out, so the file name has to be the next word added; further options
    // follow it.
    const std::vector<std::string> base = {"--in", list, "--id", "255", "0", "0", "--out"};
    const auto output = [&](const std::string& name, std::vector<std::string> extra)
    {
        std::vector<std::string> args = base;
        args.push_back(dir.file(name));
        args.insert(args.end(), extra.begin(), extra.end());
        const ProgramResult run = RunProgram("slicesdf", args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return ReadFile(dir.file(name));
    };
    const std::string plain = output("plain.grid", {});
    // This guards the two comparisons below, which would hold without meaning if each file were
    // empty.
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(output("unit.grid", {"--spacing", "1", "1", "1"}), plain);
    // Other spellings of 1 must be recognised by value and not by their text, and lead to the same
    // bytes as no option at all.
    EXPECT_EQ(output("spelled.grid", {"--spacing", "1.0", "1e0", "+1"}), plain);
}
