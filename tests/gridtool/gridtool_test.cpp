// gridtool end to end: conversions of grids written by both programs keep every sample bit and
// place the grid in model space, pictures decode with libpng at the promised size and colours,
// and every damaged file or bad argument ends with a message and exit status 1.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <sstream>

#include <png.h>

#include "lib/grid/GridFile.h"
#include "tests/grid/GridHeaderCases.h"
#include "tests/support/GridFileReader.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    const float Inf = std::numeric_limits<float>::infinity();

    std::size_t HeaderSize(const std::string& bytes)
    {
        std::size_t at = 0;
        for (int i = 0; i < 7; i++) at = bytes.find('\n', at) + 1;
        return at;
    }

    void WriteGrid(const std::string& path, unsigned int nx, unsigned int ny, unsigned int nz,
                   const std::vector<float>& samples,
                   const Quor::XForm<float, 4>& xform = Quor::XForm<float, 4>::Identity())
    {
        const unsigned int res[3] = {nx, ny, nz};
        Quor::WriteGridFile(path, res, samples.data(), xform);
    }

    // Grid files as the two programs write them: trisdf by both paths on a small open mesh,
    // slicesdf on a stack with a red block.
    std::vector<std::string> ProgramGrids(const TempDir& dir)
    {
        PlyWriter ply(PlyEncoding::BinaryLittleEndian);
        ply.element("vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}})
            .row({{0}, {0}, {0}})
            .row({{3}, {0}, {0}})
            .row({{0}, {2}, {0}})
            .row({{0.5}, {0.5}, {1}});
        ply.element("face", {{"vertex_indices", "int", "uchar"}}).row({{0, 1, 2}}).row({{0, 1, 3}}).row({{1, 2, 3}});
        ply.write(dir.file("mesh.ply"));
        EXPECT_EQ(RunProgram("trisdf", {"--in", dir.file("mesh.ply"), "--depth", "4", "--out", dir.file("saito.grid")})
                      .exitStatus,
                  0);
        EXPECT_EQ(RunProgram("trisdf", {"--in", dir.file("mesh.ply"), "--depth", "4", "--radius", "1", "--scale", "1.5",
                                        "--out", dir.file("band.grid")})
                      .exitStatus,
                  0);

        const unsigned int nx = 7, ny = 5, nz = 4;
        std::string list;
        for (unsigned int z = 0; z < nz; z++)
        {
            std::vector<unsigned char> rgb(nx * ny * 3, 0);
            for (unsigned int y = 1; y < 4; y++)
                for (unsigned int x = 2; x < 6; x++)
                    if (z >= 1) rgb[(y * nx + x) * 3] = 255;
            std::string name = "s";
            name += std::to_string(z);
            name += ".png";
            WriteRGBPNG(dir.file(name), nx, ny, rgb);
            list += name + "\n";
        }
        WriteFile(dir.file("list.txt"), list);
        EXPECT_EQ(
            RunProgram("slicesdf", {"--in", "list.txt", "--id", "255", "0", "0", "--out", "stack.grid"}, dir.path())
                .exitStatus,
            0);
        return {dir.file("saito.grid"), dir.file("band.grid"), dir.file("stack.grid")};
    }

    struct Picture
    {
        unsigned int width = 0, height = 0;
        std::vector<unsigned char> rgb;
        const unsigned char* at(unsigned int x, unsigned int y) const { return &rgb[(std::size_t(y) * width + x) * 3]; }
    };

    Picture DecodePNG(const std::string& path)
    {
        Picture picture;
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        if (!png_image_begin_read_from_file(&image, path.c_str()))
        {
            ADD_FAILURE() << path << ": " << image.message;
            return picture;
        }
        image.format = PNG_FORMAT_RGB;
        picture.width = image.width;
        picture.height = image.height;
        picture.rgb.resize(PNG_IMAGE_SIZE(image));
        if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr))
            ADD_FAILURE() << path << ": " << image.message;
        return picture;
    }

    // "key: value" lines up to the first empty line of a NRRD header, and the bytes after it.
    struct Nrrd
    {
        std::string magic;
        std::map<std::string, std::string> fields;
        std::string data;
    };

    Nrrd ParseNrrd(const std::string& bytes)
    {
        Nrrd nrrd;
        std::size_t at = 0;
        for (bool first = true;; first = false)
        {
            const std::size_t end = bytes.find('\n', at);
            if (end == std::string::npos)
            {
                ADD_FAILURE() << "NRRD header without an empty line";
                return nrrd;
            }
            const std::string line = bytes.substr(at, end - at);
            at = end + 1;
            if (first)
                nrrd.magic = line;
            else if (line.empty())
                break;
            else if (line[0] != '#')
            {
                const std::size_t colon = line.find(": ");
                EXPECT_NE(colon, std::string::npos) << line;
                if (colon != std::string::npos) nrrd.fields[line.substr(0, colon)] = line.substr(colon + 2);
            }
        }
        nrrd.data = bytes.substr(at);
        return nrrd;
    }

    // "(a,b,c)" groups of a NRRD vector field.
    std::vector<std::array<double, 3>> Vectors(const std::string& text)
    {
        std::vector<std::array<double, 3>> vectors;
        std::size_t at = 0;
        while ((at = text.find('(', at)) != std::string::npos)
        {
            const std::size_t end = text.find(')', at);
            std::string inner = text.substr(at + 1, end - at - 1);
            for (char& c : inner)
                if (c == ',') c = ' ';
            std::istringstream stream(inner);
            std::array<double, 3> v{};
            stream >> v[0] >> v[1] >> v[2];
            EXPECT_TRUE(stream && stream.eof()) << inner;
            vectors.push_back(v);
            at = end;
        }
        return vectors;
    }

    std::string Swapped(const std::string& bytes)
    {
        std::string out = bytes;
        for (std::size_t i = 0; i + 3 < out.size(); i += 4)
            std::swap(out[i], out[i + 3]), std::swap(out[i + 1], out[i + 2]);
        return out;
    }
} // namespace

TEST(GridtoolConvert, NpyHoldsTheSamplesBitForBit)
{
    TempDir dir;
    for (const std::string& grid : ProgramGrids(dir))
    {
        SCOPED_TRACE(grid);
        const GridFile expected = ReadGridFile(grid);
        const ProgramResult run = RunProgram("gridtool", {"convert", grid, dir.file("out.npy")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const std::string npy = ReadFile(dir.file("out.npy"));
        ASSERT_GT(npy.size(), 10u);
        EXPECT_EQ(npy.substr(0, 8), std::string("\x93NUMPY\x01\x00", 8));
        const std::size_t headerLength = static_cast<unsigned char>(npy[8]) | static_cast<unsigned char>(npy[9]) << 8;
        EXPECT_EQ((10 + headerLength) % 64, 0u);
        const std::string dict = npy.substr(10, headerLength);
        EXPECT_EQ(dict.back(), '\n');
        EXPECT_NE(dict.find("'descr': '<f4'"), std::string::npos) << dict;
        EXPECT_NE(dict.find("'fortran_order': False"), std::string::npos) << dict;
        const std::string shape = "'shape': (" + std::to_string(expected.res[2]) + ", " +
                                  std::to_string(expected.res[1]) + ", " + std::to_string(expected.res[0]) + ")";
        EXPECT_NE(dict.find(shape), std::string::npos) << dict;
        const std::string bytes = ReadFile(grid);
        EXPECT_TRUE(npy.substr(10 + headerLength) == bytes.substr(HeaderSize(bytes)));
    }
}

TEST(GridtoolConvert, NrrdPlacesTheGridInModelSpace)
{
    TempDir dir;
    for (const std::string& grid : ProgramGrids(dir))
    {
        SCOPED_TRACE(grid);
        const GridFile expected = ReadGridFile(grid);
        const ProgramResult run = RunProgram("gridtool", {"convert", grid, dir.file("out.NRRD")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const Nrrd nrrd = ParseNrrd(ReadFile(dir.file("out.NRRD")));
        EXPECT_EQ(nrrd.magic.substr(0, 7), "NRRD000");
        EXPECT_EQ(nrrd.fields.at("type"), "float");
        EXPECT_EQ(nrrd.fields.at("dimension"), "3");
        EXPECT_EQ(nrrd.fields.at("encoding"), "raw");
        EXPECT_EQ(nrrd.fields.at("endian"), "little");
        EXPECT_EQ(nrrd.fields.at("space"), "left-posterior-superior");
        EXPECT_EQ(nrrd.fields.at("sizes"), std::to_string(expected.res[0]) + " " + std::to_string(expected.res[1]) +
                                               " " + std::to_string(expected.res[2]));
        const auto directions = Vectors(nrrd.fields.at("space directions"));
        const auto origin = Vectors(nrrd.fields.at("space origin"));
        ASSERT_EQ(directions.size(), 3u);
        ASSERT_EQ(origin.size(), 1u);
        // Voxel (i, j, k) sits at origin + i d0 + j d1 + k d2; the grid file's transform says where.
        const unsigned int corners[3][3] = {
            {0, 0, 0}, {1, 0, 0}, {expected.res[0] - 1, expected.res[1] - 1, expected.res[2] - 1}};
        for (const auto& v : corners)
            for (int r = 0; r < 3; r++)
            {
                double want = expected.transform[r][3], got = origin[0][r];
                for (int c = 0; c < 3; c++)
                {
                    want += expected.transform[r][c] * v[c];
                    got += directions[c][r] * v[c];
                }
                EXPECT_NEAR(got, want, 1e-9 * (1 + std::fabs(want)));
            }
        const std::string bytes = ReadFile(grid);
        EXPECT_TRUE(nrrd.data == bytes.substr(HeaderSize(bytes)));
    }
}

namespace
{
    // Runs tests/export/check_export.py, which reads an export with numpy, nibabel or OpenVDB's
    // Python module and compares it with the grid file; "SKIP ..." when that reader is missing.
    std::string CheckExport(const std::vector<std::string>& words)
    {
        std::vector<std::string> args = {std::string(QUOR_SOURCE_DIR) + "/tests/export/check_export.py"};
        args.insert(args.end(), words.begin(), words.end());
        const ProgramResult run = RunProgram("/usr/bin/python3", args);
        if (run.exitStatus == 77) return "SKIP " + run.out;
        return run.exitStatus == 0 ? run.out : "FAILED " + run.out + run.err;
    }
} // namespace

TEST(GridtoolConvert, NiftiAndVdbReadBackAsTheGrid)
{
    TempDir dir;
    const std::vector<std::string> grids = ProgramGrids(dir);
    struct Case
    {
        const char* out;
        std::vector<std::string> options;
        std::vector<std::string> expected; // what check_export.py is told
    };
    const std::vector<Case> cases = {
        {"o.nii", {}, {"nifti"}},
        {"o.NII.GZ", {}, {"nifti"}},
        {"o.nii", {"--unit", "um"}, {"nifti", "unit_code=3"}},
        {"o.nii.gz", {"--unit", "unknown"}, {"nifti", "unit_code=0"}},
        {"o.vdb", {}, {"vdb"}},
        {"o.vdb", {"--band", "2"}, {"vdb", "band=2"}},
        {"o.vdb", {"--band", "1.5", "--levelSet"}, {"vdb", "band=1.5", "level_set=1"}},
    };
    for (const std::string& grid : grids)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(grid + " -> " + c.out);
            std::vector<std::string> args = {"convert", grid, dir.file(c.out)};
            args.insert(args.end(), c.options.begin(), c.options.end());
            const ProgramResult run = RunProgram("gridtool", args);
            ASSERT_EQ(run.exitStatus, 0) << run.err;
            std::vector<std::string> words = {c.expected[0], dir.file(c.out), grid};
            words.insert(words.end(), c.expected.begin() + 1, c.expected.end());
            const std::string result = CheckExport(words);
            if (result.rfind("SKIP ", 0) == 0) GTEST_SKIP() << result;
            EXPECT_EQ(result, "OK\n");
        }
}

TEST(GridtoolConvert, BadExportOptionsWriteNothing)
{
    TempDir dir;
    WriteGrid(dir.file("g.grid"), 2, 2, 2, std::vector<float>(8, 1.0f));
    const struct
    {
        std::vector<std::string> options;
        const char* out;
        const char* message;
    } cases[] = {
        {{"--unit", "inch"}, "o.nii", "--unit must be mm, um, m or unknown, not \"inch\""},
        {{"--band", "0"}, "o.vdb", "The band limit must be finite and above 0, not 0"},
        {{"--band", "-1", "--levelSet"}, "o.vdb", "The band limit must be finite and above 0, not -1"},
        {{"--levelSet"}, "o.vdb", "A level set needs a band limit"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        std::vector<std::string> args = {"convert", dir.file("g.grid"), dir.file(c.out)};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult run = RunProgram("gridtool", args);
        EXPECT_EQ(run.exitStatus, 1);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{"g.grid"});
    }
}

TEST(GridtoolConvert, VtkStructuredPointsAreBigEndian)
{
    TempDir dir;
    const std::vector<std::string> grids = ProgramGrids(dir);
    const GridFile expected = ReadGridFile(grids[0]);
    ASSERT_EQ(RunProgram("gridtool", {"convert", grids[0], dir.file("out.vtk")}).exitStatus, 0);
    const std::string vtk = ReadFile(dir.file("out.vtk"));
    const std::size_t data = vtk.find("LOOKUP_TABLE default\n") + 21;
    ASSERT_NE(data, std::string::npos + 21);
    std::istringstream header(vtk.substr(0, data));
    std::string line;
    std::getline(header, line);
    EXPECT_EQ(line, "# vtk DataFile Version 3.0");
    std::getline(header, line);
    std::getline(header, line);
    EXPECT_EQ(line, "BINARY");
    std::getline(header, line);
    EXPECT_EQ(line, "DATASET STRUCTURED_POINTS");
    std::string word;
    unsigned int dims[3];
    double origin[3], spacing[3];
    header >> word >> dims[0] >> dims[1] >> dims[2];
    EXPECT_EQ(word, "DIMENSIONS");
    header >> word >> origin[0] >> origin[1] >> origin[2];
    EXPECT_EQ(word, "ORIGIN");
    header >> word >> spacing[0] >> spacing[1] >> spacing[2];
    EXPECT_EQ(word, "SPACING");
    for (int d = 0; d < 3; d++)
    {
        EXPECT_EQ(dims[d], expected.res[d]);
        EXPECT_DOUBLE_EQ(origin[d], expected.transform[d][3]);
        EXPECT_DOUBLE_EQ(spacing[d], expected.transform[d][d]);
    }
    const std::string bytes = ReadFile(grids[0]);
    EXPECT_TRUE(vtk.substr(data) == Swapped(bytes.substr(HeaderSize(bytes))));
}

TEST(GridtoolConvert, VtkRefusesARotatedGridAndOtherExtensionsAreRefused)
{
    TempDir dir;
    Quor::XForm<float, 4> rotated = Quor::XForm<float, 4>::Identity();
    rotated(0, 0) = rotated(1, 1) = 0;
    rotated(0, 1) = -1;
    rotated(1, 0) = 1;
    WriteGrid(dir.file("r.grid"), 2, 2, 1, {1, 2, 3, 4}, rotated);
    ProgramResult run = RunProgram("gridtool", {"convert", dir.file("r.grid"), dir.file("r.vtk")});
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_NE(run.err.find("cannot hold a rotated"), std::string::npos) << run.err;
    EXPECT_FALSE(FileExists(dir.file("r.vtk")));
    EXPECT_FALSE(FileExists(dir.file("r.vtk.partial")));
    // The NRRD keeps the rotation.
    EXPECT_EQ(RunProgram("gridtool", {"convert", dir.file("r.grid"), dir.file("r.nrrd")}).exitStatus, 0);
    EXPECT_EQ(ParseNrrd(ReadFile(dir.file("r.nrrd"))).fields.at("space directions"), "(0,1,0) (-1,0,0) (0,0,1)");

    for (const char* name : {"r.txt", "r.npy.gz", "npy", "r."})
    {
        run = RunProgram("gridtool", {"convert", dir.file("r.grid"), dir.file(name)});
        EXPECT_EQ(run.exitStatus, 1) << name;
        EXPECT_NE(run.err.find("extension must be .npy, .nrrd, .vtk, .nii, .nii.gz or .vdb"), std::string::npos)
            << run.err;
        EXPECT_FALSE(FileExists(dir.file(name)));
    }
}

TEST(GridtoolPictures, SliceSizesAndOrientation)
{
    TempDir dir;
    // 5 x 4 x 3 samples, each the number of its voxel so the pictures can be told apart.
    std::vector<float> samples(60);
    for (std::size_t i = 0; i < samples.size(); i++) samples[i] = 1.0f + static_cast<float>(i);
    WriteGrid(dir.file("g.grid"), 5, 4, 3, samples);
    struct Case
    {
        const char* axis;
        const char* zoom;
        unsigned int width, height;
    };
    for (const Case& c : {Case{"x", "1", 4, 3}, Case{"y", "1", 5, 3}, Case{"z", "1", 5, 4}, Case{"z", "3", 15, 12},
                          Case{"x", "2", 8, 6}})
    {
        SCOPED_TRACE(std::string(c.axis) + " zoom " + c.zoom);
        const ProgramResult run = RunProgram(
            "gridtool", {"slice", dir.file("g.grid"), "--axis", c.axis, "--zoom", c.zoom, "--out", dir.file("s.png")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        const Picture picture = DecodePNG(dir.file("s.png"));
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
    }
    // Larger values are redder (less green); up in the picture is +y for a z slice, +z otherwise.
    ASSERT_EQ(
        RunProgram("gridtool", {"slice", dir.file("g.grid"), "--axis", "z", "--index", "0", "--out", dir.file("z.png")})
            .exitStatus,
        0);
    const Picture z = DecodePNG(dir.file("z.png"));
    EXPECT_GT(z.at(4, 3)[1], z.at(0, 0)[1]); // voxel (4,0,0) is paler than voxel (0,3,0)
    EXPECT_GT(z.at(0, 3)[1], z.at(1, 3)[1]); // x grows to the right
    ASSERT_EQ(
        RunProgram("gridtool", {"slice", dir.file("g.grid"), "--axis", "x", "--index", "0", "--out", dir.file("x.png")})
            .exitStatus,
        0);
    const Picture x = DecodePNG(dir.file("x.png"));
    EXPECT_GT(x.at(0, 2)[1], x.at(0, 0)[1]); // bottom row is z = 0
    EXPECT_GT(x.at(0, 2)[1], x.at(1, 2)[1]); // y grows to the right

    // Without --index the middle slice is drawn.
    ASSERT_EQ(
        RunProgram("gridtool", {"slice", dir.file("g.grid"), "--axis", "y", "--out", dir.file("a.png")}).exitStatus, 0);
    ASSERT_EQ(
        RunProgram("gridtool", {"slice", dir.file("g.grid"), "--axis", "y", "--index", "2", "--out", dir.file("b.png")})
            .exitStatus,
        0);
    EXPECT_EQ(DecodePNG(dir.file("a.png")).rgb, DecodePNG(dir.file("b.png")).rgb);
}

TEST(GridtoolPictures, ColoursAndZeroContour)
{
    TempDir dir;
    // One slice of 4 x 3: inside, outside, infinity, NaN, near-zero and a sign flip.
    //   y=2:  -3   2   2   2
    //   y=1:   2   2   2   2
    //   y=0:  inf 0.2 NaN  6
    std::vector<float> s(12, 2.0f);
    s[0] = Inf;
    s[1] = 0.2f;
    s[2] = std::numeric_limits<float>::quiet_NaN();
    s[3] = 6;
    s[8] = -3;
    WriteGrid(dir.file("c.grid"), 4, 3, 1, s);
    ASSERT_EQ(RunProgram("gridtool", {"slice", dir.file("c.grid"), "--out", dir.file("c.png")}).exitStatus, 0);
    const Picture p = DecodePNG(dir.file("c.png"));
    ASSERT_EQ(p.width, 4u);
    ASSERT_EQ(p.height, 3u);
    auto colour = [&](unsigned int x, unsigned int y)
    {
        const unsigned char* c = p.at(x, 2 - y);
        return std::array<int, 3>{c[0], c[1], c[2]};
    };
    const std::array<int, 3> black{0, 0, 0};
    EXPECT_GT(colour(0, 2)[2], colour(0, 2)[0]); // inside is blue
    EXPECT_GT(colour(3, 0)[0], colour(3, 0)[2]); // outside is red
    EXPECT_LT(colour(3, 0)[1], colour(2, 1)[1]); // farther is deeper
    EXPECT_EQ(colour(1, 0), black);              // within half a voxel of zero
    EXPECT_EQ(colour(1, 2), black);              // the sign flips here and 2 is nearer zero than -3
    EXPECT_EQ(colour(0, 1), black);              // and downwards too
    EXPECT_NE(colour(2, 1), black);
    const std::array<int, 3> inf = colour(0, 0), nan = colour(2, 0);
    for (const auto& other : {colour(0, 2), colour(3, 0), colour(2, 1), black, nan}) EXPECT_NE(inf, other);
    for (const auto& other : {colour(0, 2), colour(3, 0), colour(2, 1), black}) EXPECT_NE(nan, other);
}

TEST(GridtoolPictures, MontageLaysOutEvenlySpacedSlices)
{
    TempDir dir;
    std::vector<float> samples(6 * 5 * 7);
    for (std::size_t i = 0; i < samples.size(); i++) samples[i] = std::sin(0.37f * static_cast<float>(i)) * 9;
    WriteGrid(dir.file("m.grid"), 6, 5, 7, samples);
    ASSERT_EQ(RunProgram("gridtool",
                         {"montage", dir.file("m.grid"), "--count", "3", "--columns", "2", "--out", dir.file("m.png")})
                  .exitStatus,
              0);
    const Picture montage = DecodePNG(dir.file("m.png"));
    const unsigned int gap = 4, label = 11;
    EXPECT_EQ(montage.width, 2 * 6 + 3 * gap);
    EXPECT_EQ(montage.height, 2 * (label + 5) + 3 * gap);
    // Seven slices in three even parts: indices 1, 3 and 5, row by row.
    const unsigned int expectedIndex[3] = {1, 3, 5};
    for (unsigned int n = 0; n < 3; n++)
    {
        ASSERT_EQ(RunProgram("gridtool", {"slice", dir.file("m.grid"), "--index", std::to_string(expectedIndex[n]),
                                          "--out", dir.file("s.png")})
                      .exitStatus,
                  0);
        const Picture slice = DecodePNG(dir.file("s.png"));
        const unsigned int x0 = gap + (n % 2) * (6 + gap), y0 = gap + (n / 2) * (label + 5 + gap) + label;
        for (unsigned int y = 0; y < slice.height; y++)
            for (unsigned int x = 0; x < slice.width; x++)
                ASSERT_EQ(std::memcmp(slice.at(x, y), montage.at(x0 + x, y0 + y), 3), 0) << n << " " << x << " " << y;
    }
    // The default: up to 16 slices in a square-ish layout, never more than the grid has.
    ASSERT_EQ(RunProgram("gridtool",
                         {"montage", dir.file("m.grid"), "--axis", "x", "--zoom", "2", "--out", dir.file("d.png")})
                  .exitStatus,
              0);
    const Picture all = DecodePNG(dir.file("d.png"));
    EXPECT_EQ(all.width, 3 * 10 + 4 * gap);            // 6 slices across x, 3 columns of 5 x 2 pixels
    EXPECT_EQ(all.height, 2 * (label + 14) + 3 * gap); // 2 rows of 7 x 2 pixels
}

TEST(GridtoolInfo, CountsAndRange)
{
    TempDir dir;
    WriteGrid(
        dir.file("i.grid"), 4, 2, 1,
        {-1.0f, -0.0f, 0.0f, Inf, -Inf, std::numeric_limits<float>::quiet_NaN(), 2.0f, 3.5f},
        Quor::MakeXForm(Quor::SquareMatrix<float, 3>::Identity() * 0.5f, Quor::Point<float, 3>{{1.0f, -2.0f, 3.0f}}));
    const ProgramResult run = RunProgram("gridtool", {"info", dir.file("i.grid")});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    for (const char* line : {"Resolution: 4 x 2 x 1 (8 samples)\n", "Element type: FLOAT", "Voxel size: 0.5 0.5 0.5\n",
                             "Origin (voxel 0 0 0): 1 -2 3\n", "Finite samples: 5\n",
                             "Min / max / mean: -1 / 3.5 / 0.9\n", "Negative: 1\n", "Zero: 2 (1 of them -0)\n",
                             "Infinite: 2 (+inf 1, -inf 1)\n", "NaN: 1\n", "    0.500000 0.000000 0.000000 1.000000\n"})
        EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;

    WriteFile(dir.file("e.grid"), GridHeaderCases::ValidHeader("0 0 0"));
    const ProgramResult empty = RunProgram("gridtool", {"info", dir.file("e.grid")});
    EXPECT_EQ(empty.exitStatus, 0) << empty.err;
    EXPECT_NE(empty.out.find("Min / max / mean: none\n"), std::string::npos) << empty.out;
}

TEST(GridtoolErrors, MalformedGridFilesEndWithTheirMessage)
{
    TempDir dir;
    for (const GridHeaderCases::Case& bad : GridHeaderCases::BadHeaders())
    {
        WriteFile(dir.file("bad.grid"), bad.bytes);
        const std::vector<std::vector<std::string>> commands = {
            {"info", dir.file("bad.grid")},
            {"convert", dir.file("bad.grid"), dir.file("o.npy")},
            {"slice", dir.file("bad.grid"), "--out", dir.file("o.png")},
            {"montage", dir.file("bad.grid"), "--out", dir.file("o.png")}};
        for (const auto& args : commands)
        {
            SCOPED_TRACE(bad.name + ", " + args[0]);
            const ProgramResult run = RunProgram("gridtool", args);
            EXPECT_FALSE(run.signaled);
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_NE(run.err.find(bad.refusal), std::string::npos) << run.err;
            EXPECT_FALSE(FileExists(dir.file("o.npy")));
            EXPECT_FALSE(FileExists(dir.file("o.png")));
        }
    }
}

TEST(GridtoolErrors, BadArguments)
{
    TempDir dir;
    WriteGrid(dir.file("g.grid"), 2, 3, 4, std::vector<float>(24, 1.0f));
    WriteFile(dir.file("e.grid"), GridHeaderCases::ValidHeader("0 3 4"));
    const std::string g = dir.file("g.grid"), out = dir.file("o.png");
    struct Case
    {
        std::vector<std::string> args;
        const char* message; // empty: the usage text on standard output
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"info"}, ""},
        {{"draw", g}, ""},
        {{"convert", g}, ""},
        {{"info", g, "extra"}, "takes no further arguments"},
        {{"slice", g}, "needs --out"},
        {{"slice", g, "--axis", "w", "--out", out}, "--axis must be x, y or z"},
        {{"slice", g, "--axis", "y", "--index", "3", "--out", out}, "--index 3 lies outside 0..2 along y"},
        {{"slice", g, "--index", "-1", "--out", out}, "--index -1 lies outside"},
        {{"slice", g, "--zoom", "0", "--out", out}, "--zoom must be from 1 to 64"},
        {{"montage", g, "--count", "0", "--out", out}, "--count must be at least 1"},
        {{"montage", g, "--columns", "0", "--out", out}, "--columns must be at least 1"},
        {{"slice", dir.file("e.grid"), "--out", out}, "is empty"},
        {{"slice", g, "--out", dir.file("no/such/folder.png")}, "Failed to open picture for writing"},
        {{"convert", g, dir.file("no/such/folder.npy")}, "Failed to open for writing"},
    };
    for (const Case& c : cases)
    {
        std::string words;
        for (const auto& a : c.args) words += a + " ";
        SCOPED_TRACE(words);
        const ProgramResult run = RunProgram("gridtool", c.args);
        EXPECT_EQ(run.exitStatus, 1);
        if (*c.message)
            EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        else
            EXPECT_NE(run.out.find("Usage: "), std::string::npos) << run.out;
        EXPECT_FALSE(FileExists(out));
    }
}

namespace
{
    // A grid file of one sample with the three top rows of its transform as given.
    std::string GridWithRows(const std::string& rows)
    {
        return "G3\n1 FLOAT\n1 1 1\n" + rows + "0 0 0 1\n" + GridHeaderCases::SampleBytes(1);
    }
} // namespace

TEST(GridtoolConvert, RefusesASingularTransformInEveryFormat)
{
    struct Case
    {
        const char* name;
        const char* rows;
        const char* reason;
    };
    const Case cases[] = {
        {"zero column x", "0 0 0 1\n0 1 0 2\n0 0 1 3\n", "column 0 (index axis x) has length 0"},
        {"zero column y", "1 -0 0 0\n0 0 0 0\n0 0 1 0\n", "column 1 (index axis y) has length 0"},
        {"zero column z", "0.5 0 0 0\n0 0.5 0 0\n0 0 0 0\n", "column 2 (index axis z) has length 0"},
        {"all zero", "0 0 0 0\n0 0 0 0\n0 0 0 0\n", "column 0 (index axis x) has length 0"},
        {"column too long for a double", "1 0 0 0\n0 1.5e308 0 0\n0 1.5e308 1 0\n",
         "column 1 (index axis y) is not finite"},
        {"parallel columns", "1 2 0 0\n2 4 0 0\n3 6 1 0\n", "the columns span no volume"},
        {"columns in one plane", "1 0 1 0\n0 1 1 0\n0 0 0 0\n", "the columns span no volume"},
        {"rotated columns in one plane", "0.6 0 0.3 0\n0.8 0 0.4 0\n0 2.5 1.25 0\n", "the columns span no volume"},
    };
    TempDir dir;
    for (const Case& c : cases)
        for (const char* out : {"o.npy", "o.nrrd", "o.vtk", "o.nii", "o.nii.gz", "o.vdb"})
        {
            SCOPED_TRACE(std::string(c.name) + ", " + out);
            WriteFile(dir.file("s.grid"), GridWithRows(c.rows));
            const ProgramResult run = RunProgram("gridtool", {"convert", dir.file("s.grid"), dir.file(out)});
            EXPECT_EQ(run.exitStatus, 1);
            EXPECT_NE(run.err.find("the grid-to-model transform's linear part is singular: " + std::string(c.reason)),
                      std::string::npos)
                << run.err;
            EXPECT_NE(run.err.find(dir.file(out)), std::string::npos) << run.err;
            EXPECT_FALSE(FileExists(dir.file(out)));
        }
    // Nothing but the grid in the folder: no temporary left behind either.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) (void)entry, files++;
    EXPECT_EQ(files, 1u);
}

TEST(GridtoolConvert, TinyAndShearedTransformsAreNotSingular)
{
    // Small voxels, even below the float range or denormal, and strong shear still span a volume.
    const char* rows[] = {
        "1e-200 0 0 0\n0 1e-200 0 0\n0 0 1e-200 0\n",
        "1e-40 0 0 0\n0 1e-40 0 0\n0 0 1e-40 0\n",
        "1.953125e-06 0 0 0\n0 1.953125e-06 0 0\n0 0 1.953125e-06 0\n",
        "1 1000 0 0\n0 1 0 0\n0 0 1 0\n",
    };
    TempDir dir;
    for (const char* r : rows)
    {
        SCOPED_TRACE(r);
        WriteFile(dir.file("t.grid"), GridWithRows(r));
        const ProgramResult run = RunProgram("gridtool", {"convert", dir.file("t.grid"), dir.file("t.nrrd")});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_TRUE(FileExists(dir.file("t.nrrd")));
    }
}

TEST(GridtoolInfo, VoxelSizeIsTheLengthOfEachColumn)
{
    struct Case
    {
        const char* rows;
        const char* voxelSize;
        const char* transformLine; // one line of the printed transform
    };
    const Case cases[] = {
        {"0.5 0 0 0\n0 0.5 0 0\n0 0 2 0\n", "Voxel size: 0.5 0.5 2\n", "    0.500000 0.000000 0.000000 0.000000\n"},
        // Rotated and sheared: column x is (0.3, 0.4, 0), column y (-1.2, 1.6, 0).
        {"0.3 -1.2 0 5\n0.4 1.6 0 0\n0 0 1.2345e-05 0\n", "Voxel size: 0.5 2 1.2345e-05\n",
         "    0.000000 0.000000 1.2345e-05 0.000000\n"},
        {"0.03870049 0 0 -9.892788\n0 0.03870049 0 -5.0621758\n0 0 0.03870049 -9.847572\n",
         "Voxel size: 0.03870049 0.03870049 0.03870049\n", "    0.000000 0.03870049 0.000000 -5.0621758\n"},
        {"1.953125e-06 0 0 0\n0 -3e+07 0 0\n0 0 1e-45 0\n", "Voxel size: 1.953125e-06 3e+07 1e-45\n",
         "    0.000000 -30000000.000000 0.000000 0.000000\n"},
        // Beyond what a float holds (a hand-written file): the double in full.
        {"1e-200 0 0 0\n0 1 0 0\n0 0 1e+300 0\n", "Voxel size: 1e-200 1 1e+300\n",
         "    1e-200 0.000000 0.000000 0.000000\n"},
        // A singular transform is shown, not refused.
        {"1 0 0 0\n0 0 0 0\n0 0 1 0\n", "Voxel size: 1 0 1\n", "    0.000000 0.000000 0.000000 0.000000\n"},
    };
    TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rows);
        WriteFile(dir.file("v.grid"), GridWithRows(c.rows));
        const ProgramResult run = RunProgram("gridtool", {"info", dir.file("v.grid")});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_NE(run.out.find(c.voxelSize), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.transformLine), std::string::npos) << run.out;
    }
}
