// trisdf end to end, its first half: the usage text, the mesh counts line, and the exits on
// meshes that cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using QuorTest::PlyEncoding;
using QuorTest::PlyWriter;
using QuorTest::ReadFile;
using QuorTest::RunProgram;
using QuorTest::TempDir;
using QuorTest::WriteFile;

namespace
{
    // Splits at '\n' only. A final newline adds no empty last entry, an empty text gives an empty
    // vector, and a blank line in the middle is kept as "".
    std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    // A unit square cut along its diagonal from vertex 0 to vertex 2, with vertex 3 lifted to z =
    // 0.5 so that the two triangles lie in different planes. The counts test below expects exactly
    // these 4 vertices and 2 triangles.
    std::string TwoTriangles(PlyEncoding encoding)
    {
        PlyWriter writer(encoding);
        writer.element("vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}})
            .row({{0}, {0}, {0}})
            .row({{1}, {0}, {0}})
            .row({{1}, {1}, {0}})
            .row({{0}, {1}, {0.5}});
        writer.element("face", {{"vertex_indices", "int", "uchar"}}).row({{0, 1, 2}}).row({{0, 2, 3}});
        return writer.str();
    }
} // namespace

TEST(TrisdfInput, WithoutArgumentsPrintsTheFourteenUsageLinesAndFails)
{
    // The usage text starts with the path the program was started by, so the expected first line
    // is built from it.
    const std::string path = QuorTest::BinaryPath("trisdf");
    const auto result = RunProgram("trisdf", {});
    EXPECT_FALSE(result.signaled);
    EXPECT_EQ(result.exitStatus, 1);
    // The usage goes to standard output although the exit status is 1; standard error stays empty.
    EXPECT_EQ(result.err, "");
    // The default of --threads is the processor count of the machine, so that line cannot be a
    // fixed string.
    const std::string threads = std::to_string(omp_get_num_procs());
    const std::vector<std::string> expected = {
        "Usage: " + path,
        "\t --in <input image list>",
        "\t[--out <output signed EDT>]",
        "\t[--depth <rasterization depth>=8]",
        "\t[--scale <model scale>=2]",
        "\t[--radius <distance radius ( less than zero ? Saito : Danielsson )=-1]",
        "\t[--threads <num threads>=" + threads + "]",
        "\t[--lockDepth <lock depth>=4]",
        "\t[--voxel <voxel size> | <x size> <y size> <z size>]",
        "\t[--pad <voxels of margin with --voxel>=3]",
        "\t[--fill <beyond the band with --radius >= 0: sweeps | nearest | none>=sweeps]",
        "\t[--triangles <output .npy of each voxel's triangle>]",
        "\t[--signed]",
        "\t[--verbose]",
    };
    // Comparing whole vectors makes a missing, extra, reordered or respaced line fail.
    EXPECT_EQ(Lines(result.out), expected);
}

TEST(TrisdfInput, PrintsTheVertexAndTriangleCountsFirst)
{
    TempDir dir;
    for (PlyEncoding encoding : {PlyEncoding::Ascii, PlyEncoding::BinaryBigEndian, PlyEncoding::BinaryLittleEndian})
    {
        // Given without the suffix, which the reader adds.
        QuorTest::WriteFile(dir.file("quad.ply"), TwoTriangles(encoding));
        const auto result = RunProgram("trisdf", {"--in", dir.file("quad"), "--depth", "3", "--threads", "2"});
        EXPECT_FALSE(result.signaled);
        const std::vector<std::string> lines = Lines(result.out);
        // Stops here on empty output, since lines[0] below would then read past the end.
        ASSERT_FALSE(lines.empty()) << result.err;
        EXPECT_EQ(lines[0], "Vertices / Triangles: 4 / 2") << QuorTest::PlyFormatWord(encoding);
    }
}

TEST(TrisdfInput, MeshesThatCannotBeReadEndWithStatusOneAndAMessage)
{
    TempDir dir;
    // Declares three vertices and one face. The ASCII cases append their own body, so each one
    // breaks a single thing: a face of 4 corners, index 7 where only 0 to 2 exist, or a first
    // vertex with two of its three numbers.
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                               "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    const std::string vertices = "0 0 0\n1 0 0\n0 1 0\n";
    const struct
    {
        const char* name;
        std::string bytes; // empty: no file at all
        // Looked for as a substring of standard error, so a message may stop before the part that
        // varies, such as the file's path.
        const char* message;
    } cases[] = {
        {"missing", "", "could not create read ply file: "},
        {"not a ply file", "hello\n", "could not create read ply file: "},
        {"count word", "ply\nformat ascii 1.0\nelement vertex many\nend_header\n",
         "Count of element 'vertex' is not a number: many"},
        {"quad", header + vertices + "4 0 1 2 0\n", "Polygon is not a triangle: 4 != 3"},
        {"index", header + vertices + "3 0 1 7\n", "Vertex index out of range in face 0: 7"},
        {"short line", header + "0 0\n", "Unexpected end of file"},
        {"truncated binary",
         "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty double x\nend_header\n1234",
         "Element 'vertex' declares 1 instances, more than the 4 bytes"},
        {"huge list",
         "ply\nformat binary_little_endian 1.0\nelement face 1\nproperty list uint int vertex_indices\n"
         "end_header\n\xff\xff\xff\x7f",
         "List 'vertex_indices' counts 2147483647 items"},
    };
    // The binary cases work by size. A double needs 8 bytes but only the 4 of "1234" follow the
    // header, and the list count ff ff ff 7f, read as little-endian, is 0x7fffffff = 2147483647
    // with no items behind it.
    for (const auto& c : cases)
    {
        const std::string path = dir.file(std::string(c.name) + ".ply");
        // With no bytes given nothing is written, so the path names a file that does not exist in
        // the fresh directory.
        if (!c.bytes.empty()) QuorTest::WriteFile(path, c.bytes);
        const auto result = RunProgram("trisdf", {"--in", path});
        EXPECT_FALSE(result.signaled) << c.name;
        EXPECT_EQ(result.exitStatus, 1) << c.name;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.name << ": " << result.err;
        // The counts line must not appear: reading has to fail before the mesh is reported.
        EXPECT_EQ(result.out.find("Vertices / Triangles"), std::string::npos) << c.name;
    }
}

TEST(TrisdfInput, AnErrorOnManyWorkersIsReportedOnceAndWhole)
{
    // At depth 0 the rasterizer refuses the first piece of every triangle, on all the workers at
    // about the same time; what reaches standard error is one report.
    TempDir dir;
    PlyWriter writer(PlyEncoding::BinaryLittleEndian);
    writer.element("vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}});
    const int side = 100; // a grid of 2 * 99 * 99 triangles
    // Vertices go row by row with i running fastest, which the index formula below relies on. The
    // heights cycle through 0 to 0.10, so the sheet is not flat.
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) writer.row({{double(i)}, {double(j)}, {0.01 * ((i * 7 + j * 3) % 11)}});
    writer.element("face", {{"vertex_indices", "int", "uchar"}});
    for (int j = 0; j + 1 < side; j++)
        for (int i = 0; i + 1 < side; i++)
        {
            // Index of the lower left corner of cell (i, j). For i = 0, j = 1 it is 100, giving
            // the triangles 100, 101, 201 and 100, 201, 200.
            const double v = j * side + i;
            writer.row({{v, v + 1, v + side + 1}});
            writer.row({{v, v + side + 1, v + side}});
        }
    writer.write(dir.file("sheet.ply"));
    // Four threads per processor, and at least four in all, so that several workers meet the error
    // together even on a small machine.
    const std::string threads = std::to_string(4 * std::max(1, omp_get_num_procs()));
    // By the usage text a negative radius selects Saito and any other Danielsson, so both paths
    // are run.
    for (const char* radius : {"-1", "2"})
    {
        const auto result = RunProgram("trisdf", {"--in", dir.file("sheet.ply"), "--depth", "0", "--lockDepth", "0",
                                                  "--radius", radius, "--threads", threads});
        EXPECT_FALSE(result.signaled) << radius;
        EXPECT_EQ(result.exitStatus, 1) << radius;
        // regex_match has to cover the whole of standard error, so a second report or one cut into
        // by another worker fails. Only the source line number is left open.
        EXPECT_TRUE(std::regex_match(result.err,
                                     std::regex("\\[ERROR\\] Rasterizer\\.cpp \\(Line [0-9]+\\)\n"
                                                " {8}Quor::Rasterizer<double,3>::_RegularGridIndex::_RegularGridIndex\n"
                                                " {8}Simplex is not in unit cube\n")))
            << radius << ":\n"
            << result.err;
        // The counts are printed before rasterizing fails, and nothing follows them: 100 * 100
        // vertices and 2 * 99 * 99 triangles.
        EXPECT_EQ(result.out, "Vertices / Triangles: 10000 / 19602\n") << radius;
    }
}

TEST(TrisdfInput, GridsLargerThanTheMachineAreRefusedBeforeAnyWork)
{
    // 2^13 voxels a side need terabytes on either path; a grid of chosen voxel sizes as well.
    TempDir dir;
    const struct
    {
        std::vector<std::string> args;
        // Text expected in the message. Depth 13 fixes the grid at 8192 a side, while with --voxel
        // the size follows from the mesh's extent, so that case names only the words after it.
        const char* grid;
    } cases[] = {
        {{"--depth", "13"}, "8192 x 8192 x 8192"},
        {{"--depth", "13", "--radius", "1", "--signed"}, "8192 x 8192 x 8192"},
        {{"--voxel", "0.0001", "0.0001", "0.001", "--pad", "0"}, " voxels needs about "},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = {"--in", std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply", "--out",
                                         dir.file("out.grid")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto result = RunProgram("trisdf", args);
        EXPECT_EQ(result.exitStatus, 1) << c.grid;
        EXPECT_NE(result.err.find(c.grid), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("more than this machine's"), std::string::npos) << result.err;
        // A refused run leaves no output file. The cases share one path, so a file left by any of
        // them would also fail those after it.
        EXPECT_FALSE(QuorTest::FileExists(dir.file("out.grid")));
    }
}

TEST(TrisdfInput, TheBunnyAsOBJAndSTLGivesTheGridOfItsPLY)
{
    // The same triangles in the same order: the PLY's float corners are exact in an STL, whose
    // shared corners come back merged, and in an OBJ written with every digit of the double.
    TempDir dir;
    const std::string ply = std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply";
    std::vector<Quor::Point<double, 3>> vertices;
    std::vector<Quor::SimplexIndex<2, int>> triangles;
    int format = 0;
    PLY::ReadTriangles(ply, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices, triangles,
                       format);
    std::string obj = "# the bunny\n";
    char line[128];
    for (const auto& v : vertices)
    {
        // 17 significant digits bring every double back unchanged. A number takes at most 24
        // characters, so a line needs no more than 78 bytes of the buffer.
        std::snprintf(line, sizeof(line), "v %.17g %.17g %.17g\n", v[0], v[1], v[2]);
        obj += line;
    }
    // OBJ counts vertices from 1, the triangles read from the PLY from 0.
    for (const auto& t : triangles)
        obj += "f " + std::to_string(t[0] + 1) + " " + std::to_string(t[1] + 1) + " " + std::to_string(t[2] + 1) + "\n";
    WriteFile(dir.file("bunny.obj"), obj);
    // A binary STL opens with an 80-byte header, here blanks, then a 4-byte triangle count and 50
    // bytes per triangle: 12 for the normal, 36 for the corners, 2 for the attribute.
    std::string stl(80, ' ');
    // Appends the bytes as they lie in memory. STL is little-endian, so this relies on a
    // little-endian host.
    const auto put = [&stl](const void* bytes, std::size_t n) { stl.append(static_cast<const char*>(bytes), n); };
    const std::uint32_t count = static_cast<std::uint32_t>(triangles.size());
    put(&count, 4);
    for (const auto& t : triangles)
    {
        const float normal[3] = {0, 0, 0};
        put(normal, sizeof(normal));
        for (int k = 0; k < 3; k++)
            for (int d = 0; d < 3; d++)
            {
                const float x = static_cast<float>(vertices[t[k]][d]);
                put(&x, 4);
            }
        const std::uint16_t attribute = 0;
        put(&attribute, 2);
    }
    WriteFile(dir.file("bunny.stl"), stl);
    for (const char* radius : {"-1", "2"})
    {
        // Starts empty for each radius, so the PLY, first in the list, sets the reference that the
        // OBJ and STL are compared with.
        std::string expected;
        for (const std::string& input : {ply, dir.file("bunny.obj"), dir.file("bunny.stl")})
        {
            const auto result = RunProgram(
                "trisdf", {"--in", input, "--depth", "6", "--radius", radius, "--out", dir.file("out.grid")});
            // Ends the test on failure, so that a grid left in out.grid by the previous input is
            // not compared in place of a new one.
            ASSERT_EQ(result.exitStatus, 0) << input << ": " << result.err;
            // For the STL this also checks the merging: its 3674 triangles store 11022 separate
            // corners, which must come back as 1839 vertices.
            EXPECT_EQ(result.out.substr(0, result.out.find('\n')), "Vertices / Triangles: 1839 / 3674") << input;
            const std::string bytes = ReadFile(dir.file("out.grid"));
            // EXPECT_TRUE on the comparison keeps the binary grids out of the failure message,
            // where EXPECT_EQ would print both.
            if (expected.empty())
                expected = bytes;
            else
                EXPECT_TRUE(bytes == expected) << input << " radius " << radius;
        }
    }
}
