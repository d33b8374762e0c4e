// Every export format read back by a reader of its own (numpy, nibabel and OpenVDB's Python
// module through check_export.py, a small parser here for NRRD) and compared with the grid
// file the test wrote; the bytes of the formats gridtool has always written; failures that
// leave nothing behind.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>
#include <map>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/export/WriteGrid.h"
#include "lib/grid/GridFile.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using namespace QuorTest;
using Quor::XForm;

namespace
{
    // Samples run with x fastest, then y, then z: voxel (x, y, z) is samples[x + res[0] * (y +
    // res[1] * z)], the order in which Ball fills them.
    struct Grid
    {
        unsigned int res[3];
        std::vector<float> samples;
        XForm<float, 4> transform;
    };

    XForm<float, 4> Transform(const double linear[3][3], const double translation[3])
    {
        XForm<float, 4> m = XForm<float, 4>::Identity();
        for (unsigned int r = 0; r < 3; r++)
        {
            for (unsigned int c = 0; c < 3; c++) m(r, c) = static_cast<float>(linear[r][c]);
            m(r, 3) = static_cast<float>(translation[r]);
        }
        return m;
    }

    // Rotation by `degrees` about the axis (1, 2, 2) / 3, times diag(scale).
    XForm<float, 4> Rotated(double degrees, const double scale[3], const double translation[3])
    {
        // Rodrigues' formula, with t = 1 - cos. The axis (1/3, 2/3, 2/3) has length 1, as (1 + 4 +
        // 4) / 9 = 1, so r is a pure rotation.
        const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
        const double x = 1.0 / 3, y = 2.0 / 3, z = 2.0 / 3;
        const double r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y},
                                {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
                                {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
        double linear[3][3];
        // Scales column j by scale[j], so the voxel axes stay at right angles to each other and
        // only their lengths change; this is what lets a quaternion and three spacings describe
        // the result.
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++) linear[i][j] = r[i][j] * scale[j];
        return Transform(linear, translation);
    }

    // Distinct samples of both signs, so that a transposed or shifted read shows.
    Grid Pattern(unsigned int nx, unsigned int ny, unsigned int nz, const XForm<float, 4>& transform)
    {
        Grid g{{nx, ny, nz}, {}, transform};
        // Sample i is 0.75 i - 4.5: -4.5, -3.75 and so on, 0 at i = 6, positive after. At the
        // sizes used here these are exact in a float, so no two coincide. An axis of 0 voxels
        // leaves the list empty.
        for (std::size_t i = 0; i < std::size_t(nx) * ny * nz; i++)
            g.samples.push_back(static_cast<float>(i) * 0.75f - 4.5f);
        return g;
    }

    // The distance from voxel centres (in model units, voxel side `spacing`) to a sphere of
    // radius `radius` voxels at the grid's centre: negative inside.
    Grid Ball(unsigned int n, float radius, float spacing)
    {
        const double diagonal[3][3] = {{spacing, 0, 0}, {0, spacing, 0}, {0, 0, spacing}};
        const double origin[3] = {-1, 2, 0.5};
        Grid g{{n, n, n}, {}, Transform(diagonal, origin)};
        // In voxel indices: 14.5 for n = 30, between two voxels, and 6 for n = 13, on one.
        const float centre = (static_cast<float>(n) - 1) / 2;
        // For n = 30, radius 11 and spacing 0.5, voxel (14, 14, 14) lies 0.87 voxels from the
        // centre and gets 0.5 * (0.87 - 11), about -5.07. Distances are taken in voxels and scaled
        // to model units last; the origin does not enter.
        for (unsigned int z = 0; z < n; z++)
            for (unsigned int y = 0; y < n; y++)
                for (unsigned int x = 0; x < n; x++)
                    g.samples.push_back(spacing * (std::hypot(x - centre, y - centre, z - centre) - radius));
        return g;
    }

    struct ReadBack
    {
        const char* what;
        Grid grid;
        int qformCode; // 0 where the transform has no quaternion form
    };

    // Shared by the npy, NIfTI, dense VDB and NRRD tests, so a grid added here must be one that
    // all four formats can hold; VTK, which refuses rotation and shear, does not use it.
    std::vector<ReadBack> ReadBackCases()
    {
        const double anisotropic[3][3] = {{0.5, 0, 0}, {0, 2, 0}, {0, 0, 3}};
        // A negative determinant, 1 * 1.5 * -2 = -3. A quaternion alone cannot mirror; NIfTI's
        // qfac sign carries the flip, so this case still expects a qform code of 1.
        const double reflected[3][3] = {{1, 0, 0}, {0, 1.5, 0}, {0, 0, -2}};
        // Columns (1, 0, 0) and (0.5, 1, 0) are not at right angles, so no rotation with spacings
        // gives this matrix and the qform code must be 0.
        const double sheared[3][3] = {{1, 0.5, 0}, {0, 1, 0.25}, {0, 0, 1}};
        const double scale[3] = {0.5, 1, 2}, unit[3] = {1, 1, 1};
        const double shift[3] = {1.25, -3, 7}, far[3] = {10, -20, 5}, none[3] = {0, 0, 0};
        std::vector<ReadBack> cases = {
            {"anisotropic diagonal, 5 x 3 x 2", Pattern(5, 3, 2, Transform(anisotropic, shift)), 1},
            {"rotated, translated, anisotropic, 4 x 5 x 6", Pattern(4, 5, 6, Rotated(40, scale, far)), 1},
            {"rotated unit voxels, 9 x 2 x 3", Pattern(9, 2, 3, Rotated(-75, unit, shift)), 1},
            {"one voxel", Pattern(1, 1, 1, Transform(anisotropic, none)), 1},
            {"left-handed", Pattern(3, 2, 2, Transform(reflected, shift)), 1},
            {"sheared", Pattern(2, 3, 4, Transform(sheared, shift)), 0},
        };
        // Bits survive every format: negative zero, infinities and NaN.
        std::vector<float>& special = cases[0].grid.samples;
        // Case 0 has 30 samples, so the four indices exist; the one-voxel case could not take
        // them.
        special[0] = -0.0f;
        special[1] = std::numeric_limits<float>::infinity();
        special[2] = -std::numeric_limits<float>::infinity();
        special[3] = std::numeric_limits<float>::quiet_NaN();
        return cases;
    }

    std::string WriteGridFile(const TempDir& dir, const Grid& g)
    {
        const std::string path = dir.file("in.grid");
        Quor::WriteGridFile(path, g.res, g.samples.data(), g.transform);
        return path;
    }

    // Runs check_export.py; skips the test when its reader is missing.
    ::testing::AssertionResult Check(const std::string& kind, const std::string& exported, const std::string& grid,
                                     const std::vector<std::string>& options = {})
    {
        std::vector<std::string> args = {std::string(QUOR_SOURCE_DIR) + "/tests/export/check_export.py", kind, exported,
                                         grid};
        args.insert(args.end(), options.begin(), options.end());
        const ProgramResult run = RunProgram("/usr/bin/python3", args);
        // Status 77 means skipped. An AssertionResult has no third state, so the failure text
        // starts with SKIP for EXPECT_READS_BACK to tell the two apart.
        if (run.exitStatus == 77) return ::testing::AssertionFailure() << "SKIP " << run.out;
        // Both are needed: a script that ends with status 0 but never prints OK, or prints
        // anything more, counts as a failure.
        if (run.exitStatus == 0 && run.out == "OK\n") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << run.out << run.err;
    }

// A macro because GTEST_SKIP returns from the function it stands in, which must be the test
// itself. It is variadic because the preprocessor splits a braced option list at its commas. A
// skip ends the test at that case, leaving the later ones unrun.
#define EXPECT_READS_BACK(...)                                                                                         \
    do                                                                                                                 \
    {                                                                                                                  \
        const ::testing::AssertionResult result = Check(__VA_ARGS__);                                                  \
        if (!result && std::string(result.message()).rfind("SKIP ", 0) == 0) GTEST_SKIP() << result.message();         \
        EXPECT_TRUE(result);                                                                                           \
    } while (0)

    struct Nrrd
    {
        std::map<std::string, std::string> fields;
        std::string data;
    };

    Nrrd ParseNrrd(const std::string& bytes)
    {
        Nrrd nrrd;
        // The first blank line ends the header. The raw samples after it may contain newlines
        // themselves, so only the first match counts.
        const std::size_t end = bytes.find("\n\n");
        std::istringstream header(bytes.substr(0, end));
        std::string line;
        std::getline(header, line);
        EXPECT_EQ(line, "NRRD0004");
        while (std::getline(header, line))
        {
            const std::size_t colon = line.find(": ");
            EXPECT_NE(colon, std::string::npos) << line;
            nrrd.fields[line.substr(0, colon)] = line.substr(colon + 2);
        }
        nrrd.data = bytes.substr(end + 2);
        return nrrd;
    }

    // "(a,b,c) (d,e,f)" as numbers.
    std::vector<double> Numbers(std::string text)
    {
        // Brackets and commas become blanks, so "(0.5,0,0) (0,2,0)" reads as six numbers in the
        // order written.
        for (char& c : text)
            if (c == '(' || c == ')' || c == ',') c = ' ';
        std::istringstream words(text);
        std::vector<double> numbers;
        // Stops at the first word that is no number, so callers check the count before indexing.
        for (double v; words >> v;) numbers.push_back(v);
        return numbers;
    }

    // Shifting the bits gives the same bytes on any host: 1.5f is 0x3fc00000 and comes out as 00
    // 00 c0 3f.
    std::string LittleEndianBytes(const std::vector<float>& samples)
    {
        std::string bytes;
        for (const float v : samples)
        {
            std::uint32_t bits;
            std::memcpy(&bits, &v, 4);
            for (int b = 0; b < 4; b++) bytes += static_cast<char>(bits >> (8 * b));
        }
        return bytes;
    }

    const char* const AllExports[] = {"o.npy", "o.nrrd", "o.vtk", "o.nii", "o.nii.gz", "o.vdb"};
} // namespace

TEST(WriteGrid, NpyReadsBackWithNumpy)
{
    for (const ReadBack& c : ReadBackCases())
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string grid = WriteGridFile(dir, c.grid);
        Quor::WriteGrid(dir.file("o.npy"), Quor::ReadGridFile(grid));
        EXPECT_READS_BACK("npy", dir.file("o.npy"), grid);
    }
}

TEST(WriteGrid, NiftiReadsBackWithNibabel)
{
    for (const char* name : {"o.nii", "o.nii.gz"})
        for (const ReadBack& c : ReadBackCases())
        {
            SCOPED_TRACE(std::string(name) + ", " + c.what);
            TempDir dir;
            const std::string grid = WriteGridFile(dir, c.grid);
            Quor::WriteGrid(dir.file(name), Quor::ReadGridFile(grid));
            EXPECT_READS_BACK("nifti", dir.file(name), grid, {"qform_code=" + std::to_string(c.qformCode)});
        }
}

TEST(WriteGrid, NiftiRecordsTheUnit)
{
    const struct
    {
        Quor::SpatialUnit unit;
        int code;
    } units[] = {{Quor::SpatialUnit::Millimetre, 2},
                 {Quor::SpatialUnit::Micrometre, 3},
                 {Quor::SpatialUnit::Metre, 1},
                 {Quor::SpatialUnit::Unknown, 0}};
    // A copy, not a reference: the vector is a temporary, and a reference to its element would
    // dangle after this line.
    const ReadBack c = ReadBackCases()[1];
    for (const auto& u : units)
    {
        SCOPED_TRACE(u.code);
        TempDir dir;
        const std::string grid = WriteGridFile(dir, c.grid);
        Quor::ExportOptions options;
        options.unit = u.unit;
        Quor::WriteGrid(dir.file("o.nii"), Quor::ReadGridFile(grid), options);
        EXPECT_READS_BACK("nifti", dir.file("o.nii"), grid, {"unit_code=" + std::to_string(u.code)});
    }
}

// The default options set no band limit, so every sample has to come back, however far from the
// surface.
TEST(WriteGrid, DenseVdbReadsBackWithOpenVdb)
{
    for (const ReadBack& c : ReadBackCases())
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string grid = WriteGridFile(dir, c.grid);
        Quor::WriteGrid(dir.file("o.vdb"), Quor::ReadGridFile(grid));
        EXPECT_READS_BACK("vdb", dir.file("o.vdb"), grid);
    }
}

TEST(WriteGrid, SparseVdbKeepsTheBand)
{
    // In the second case the centre is at 6 and the radius is 8, so the sphere reaches past the
    // faces, 6 away, but not to the corners, 10.4 away. In the last the farthest corner is 6.9
    // voxels from the centre and gets about -33, so no sample lies within the band of 2.
    const struct
    {
        const char* what;
        Grid grid;
        // In model units, like the samples: 1.0 at a spacing of 0.5 is two voxels either side of
        // the surface.
        float band;
        bool levelSet;
    } cases[] = {
        // Blocks of 8^3 wholly inside the ball become inactive tiles of -band.
        {"signed ball, level set", Ball(30, 11, 0.5f), 1.0f, true},
        {"signed ball past the grid's edge, level set", Ball(13, 8, 1.0f), 1.5f, true},
        {"signed ball, no level set", Ball(12, 4, 0.25f), 0.5f, false},
        {"everything inside", Ball(9, 40, 1.0f), 2.0f, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string grid = WriteGridFile(dir, c.grid);
        Quor::ExportOptions options;
        options.bandLimit = c.band;
        options.levelSet = c.levelSet;
        Quor::WriteGrid(dir.file("o.vdb"), Quor::ReadGridFile(grid), options);
        // A stream prints 1.0f as 1 and 0.5f as 0.5, where std::to_string would give 1.000000.
        std::ostringstream band;
        band << c.band;
        EXPECT_READS_BACK("vdb", dir.file("o.vdb"), grid,
                          {"band=" + band.str(), std::string("level_set=") + (c.levelSet ? "1" : "0")});
    }
}

TEST(WriteGrid, NrrdPlacesVoxelsWhereTheTransformSays)
{
    for (const ReadBack& c : ReadBackCases())
    {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string grid = WriteGridFile(dir, c.grid);
        const Quor::GridFile file = Quor::ReadGridFile(grid);
        Quor::WriteGrid(dir.file("o.nrrd"), file);
        const Nrrd nrrd = ParseNrrd(ReadFile(dir.file("o.nrrd")));
        // The numbers are not flipped for the named space: the checks below want the transform's
        // own values.
        EXPECT_EQ(nrrd.fields.at("space"), "left-posterior-superior");
        EXPECT_EQ(nrrd.fields.at("sizes"), std::to_string(c.grid.res[0]) + " " + std::to_string(c.grid.res[1]) + " " +
                                               std::to_string(c.grid.res[2]));
        const std::vector<double> directions = Numbers(nrrd.fields.at("space directions"));
        const std::vector<double> origin = Numbers(nrrd.fields.at("space origin"));
        ASSERT_EQ(directions.size(), 9u);
        ASSERT_EQ(origin.size(), 3u);
        for (unsigned int r = 0; r < 3; r++)
        {
            // Exact on purpose: the decimal text must parse to the very value the grid file gives,
            // with no rounding lost on the way.
            EXPECT_EQ(origin[r], file.gridToModel(r, 3));
            // The header lists one vector per grid axis, that is the transform's columns:
            // directions[3] to directions[5] are the model-space step for one voxel in y.
            for (unsigned int axis = 0; axis < 3; axis++)
                EXPECT_EQ(directions[3 * axis + r], file.gridToModel(r, axis));
        }
        // Compared as bytes, so that NaN and -0 count, and in EXPECT_TRUE so that a failure does
        // not print binary data.
        EXPECT_TRUE(nrrd.data == LittleEndianBytes(c.grid.samples));
    }
}

TEST(WriteGrid, TheFormatsGridtoolHasAlwaysWrittenKeepTheirBytes)
{
    TempDir dir;
    const double linear[3][3] = {{0.5, 0, 0}, {0, 2, 0}, {0, 0, 3}};
    const double translation[3] = {1, -2, 0.25};
    const Grid g{{2, 1, 1}, {1.5f, -2.0f}, Transform(linear, translation)};
    const std::string grid = WriteGridFile(dir, g);
    // The lengths are given because a plain literal would end at its first NUL. 1.5f is 0x3fc00000
    // and -2.0f is 0xc0000000; VTK's legacy binary data is big-endian, the other two formats here
    // are little-endian.
    const std::string little("\x00\x00\xc0\x3f\x00\x00\x00\xc0", 8), big("\x3f\xc0\x00\x00\xc0\x00\x00\x00", 8);
    // The shape runs z, y, x: in C order the last index is fastest, which puts the 2 voxels of x
    // at the end.
    const std::string npyDict = "{'descr': '<f4', 'fortran_order': False, 'shape': (1, 1, 2), }";
    // In the npy header 0x76 is 118, the 117 characters of padded dictionary and the newline. With
    // the 10 bytes before them the samples start at 128, a multiple of 64.
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"o.npy", std::string("\x93NUMPY\x01\x00\x76\x00", 10) + npyDict + std::string(117 - npyDict.size(), ' ') +
                      "\n" + little},
        {"o.nrrd", "NRRD0004\ntype: float\ndimension: 3\nspace: left-posterior-superior\nsizes: 2 1 1\n"
                   "space directions: (0.5,0,0) (0,2,0) (0,0,3)\nkinds: domain domain domain\nendian: little\n"
                   "encoding: raw\nspace origin: (1,-2,0.25)\n\n" +
                       little},
        {"o.vtk", "# vtk DataFile Version 3.0\ndistance grid\nBINARY\nDATASET STRUCTURED_POINTS\nDIMENSIONS 2 1 1\n"
                  "ORIGIN 1 -2 0.25\nSPACING 0.5 2 3\nPOINT_DATA 2\nSCALARS distance float 1\nLOOKUP_TABLE default\n" +
                      big},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Quor::WriteGrid(dir.file(c.name), Quor::ReadGridFile(grid));
        EXPECT_TRUE(ReadFile(dir.file(c.name)) == c.bytes);
    }
}

TEST(WriteGrid, AProgramsExportIsGridtoolsConversionOfItsGridFile)
{
    // 0.1 and 1/3 are no short decimals as floats: the program's call reads them as the grid
    // file would carry them.
    const double linear[3][3] = {{0.1, 0, 0}, {0, 1.0 / 3, 0}, {0, 0.2, 0.7}};
    const double translation[3] = {-0.05, 1e-7, 12.3};
    const Grid g = Pattern(3, 4, 2, Transform(linear, translation));
    TempDir dir;
    const std::string grid = WriteGridFile(dir, g);
    for (const char* name : {"o.npy", "o.nrrd", "o.vtk", "o.nii", "o.nii.gz", "o.grid"})
    {
        SCOPED_TRACE(name);
        const std::string direct = dir.file(std::string("direct-") + name);
        const std::string converted = dir.file(std::string("converted-") + name);
        // Structured points store one spacing per axis and no directions. The columns (0, 1/3,
        // 0.2) and (0, 0, 0.7) are not at right angles, so this grid does not fit.
        if (std::string(name) == "o.vtk")
        {
            // The shear is refused either way.
            EXPECT_NE(ErrorOutput([&] { Quor::WriteGrid(direct, g.res, g.samples.data(), g.transform); })
                          .find("cannot hold a rotated or sheared grid"),
                      std::string::npos);
            continue;
        }
        Quor::WriteGrid(direct, g.res, g.samples.data(), g.transform);
        Quor::WriteGrid(converted, Quor::ReadGridFile(grid));
        EXPECT_TRUE(ReadFile(direct) == ReadFile(converted));
    }
    // Any other name is the grid file itself.
    EXPECT_TRUE(ReadFile(dir.file("direct-o.grid")) == ReadFile(grid));
}

TEST(WriteGrid, RefusalsWriteNothing)
{
    // The second column is twice the first, (2, 4, 6) against (1, 2, 3), so the determinant is 0.
    const double flat[3][3] = {{1, 2, 0}, {2, 4, 0}, {3, 6, 1}};
    // 1e-6 cubed is 1e-18: not singular in itself, but under OpenVDB's threshold.
    const double tiny[3][3] = {{1e-6, 0, 0}, {0, 1e-6, 0}, {0, 0, 1e-6}};
    const double none[3] = {0, 0, 0};
    Quor::ExportOptions band, noBand, levelSetOnly;
    band.bandLimit = 0.5f;
    noBand.bandLimit = 0.0f;
    levelSetOnly.levelSet = true;
    Quor::ExportOptions nanBand;
    // NaN is neither above nor below 0: a test for limit <= 0 would let it pass, so it has a case
    // of its own.
    nanBand.bandLimit = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        std::vector<const char*> names;
        Grid grid;
        Quor::ExportOptions options;
        // Matched as a substring, so the NaN row can stop before the printed value and the OpenVDB
        // row before the rest of its text.
        const char* message;
    } cases[] = {
        {"singular",
         {"o.npy", "o.nrrd", "o.vtk", "o.nii", "o.nii.gz", "o.vdb"},
         Pattern(2, 2, 2, Transform(flat, none)),
         {},
         "the grid-to-model transform's linear part is singular: the columns span no volume"},
        {"empty NIfTI",
         {"o.nii", "o.nii.gz"},
         Pattern(0, 3, 4, XForm<float, 4>::Identity()),
         {},
         "NIfTI-1 holds 1 to 32767 voxels along an axis, and the grid is 0 x 3 x 4"},
        {"too long for NIfTI-1",
         {"o.nii"},
         Pattern(40000, 1, 1, XForm<float, 4>::Identity()),
         {},
         "NIfTI-1 holds 1 to 32767 voxels along an axis, and the grid is 40000 x 1 x 1"},
        // OpenVDB's own check: it takes a determinant below 1e-15 for singular.
        {"voxels too small for OpenVDB",
         {"o.vdb"},
         Pattern(2, 2, 2, Transform(tiny, none)),
         band,
         "OpenVDB failed to write "},
        {"band of 0",
         {"o.vdb"},
         Pattern(2, 2, 2, XForm<float, 4>::Identity()),
         noBand,
         "The band limit must be finite and above 0, not 0"},
        {"band of NaN",
         {"o.vdb", "o.npy"},
         Pattern(2, 2, 2, XForm<float, 4>::Identity()),
         nanBand,
         "The band limit must be finite and above 0"},
        {"level set without a band",
         {"o.vdb"},
         Pattern(2, 2, 2, XForm<float, 4>::Identity()),
         levelSetOnly,
         "A level set needs a band limit"},
    };
    for (const auto& c : cases)
        for (const char* name : c.names)
        {
            SCOPED_TRACE(std::string(c.what) + ", " + name);
            TempDir dir;
            const std::string out = dir.file(name);
            const std::string error = ErrorOutput(
                [&] { Quor::WriteGrid(out, c.grid.res, c.grid.samples.data(), c.grid.transform, c.options); });
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            EXPECT_NE(error.find("Quor::WriteGrid"), std::string::npos) << error;
            // Looks at the whole folder, so a leftover temporary fails the test as much as a
            // partial export.
            EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{});
        }
}

TEST(WriteGrid, AMissingFolderLeavesNothing)
{
    const Grid g = Pattern(4, 4, 4, XForm<float, 4>::Identity());
    TempDir dir;
    for (const char* name : AllExports)
    {
        SCOPED_TRACE(name);
        const std::string out = dir.file(std::string("missing/") + name);
        const std::string error = ErrorOutput([&] { Quor::WriteGrid(out, g.res, g.samples.data(), g.transform); });
        // The message must name the path asked for, not that of a temporary, and give the system's
        // reason.
        EXPECT_NE(error.find("Failed to open for writing: " + out + " (No such file or directory)"), std::string::npos)
            << error;
    }
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{});
}

TEST(WriteGrid, AReadOnlyFolderLeavesNothing)
{
    const Grid g = Pattern(4, 4, 4, XForm<float, 4>::Identity());
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
    // Root passes this check whatever the mode says, and could then create the exports, so there
    // is no refusal to test. The mode is put back before the skip returns.
    if (::access(dir.path().c_str(), W_OK) == 0)
    {
        ::chmod(dir.path().c_str(), 0755);
        GTEST_SKIP() << "this user may write into a read-only folder (root)";
    }
    for (const char* name : AllExports)
    {
        SCOPED_TRACE(name);
        const std::string out = dir.file(name);
        const std::string error = ErrorOutput([&] { Quor::WriteGrid(out, g.res, g.samples.data(), g.transform); });
        EXPECT_NE(error.find("Failed to open for writing: " + out + " (Permission denied)"), std::string::npos)
            << error;
    }
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{});
}

TEST(WriteGrid, AFullDiskLeavesNeitherTargetNorTemporary)
{
    // A file size limit makes every write past it fail with EFBIG, as a full disk fails with
    // ENOSPC, partway through the file.
    Grid g = Pattern(40, 40, 40, XForm<float, 4>::Identity());
    // Values that look random leave compression little to shorten: 64000 samples are 256000 bytes,
    // and the compressed formats too have to outgrow the 4096-byte limit below.
    for (std::size_t i = 0; i < g.samples.size(); i++)
        g.samples[i] = std::sin(static_cast<float>(i) * 12.9898f) * 43758.5f;
    TempDir dir;
    for (const char* name : AllExports)
    {
        SCOPED_TRACE(name);
        const std::string out = dir.file(name);
        struct rlimit old;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        struct rlimit limited = old;
        // Only the soft limit drops. The hard one stays, so the process may raise the soft limit
        // again without privileges.
        limited.rlim_cur = 4096;
        // By default SIGXFSZ ends the process; ignored, it lets the write fail with EFBIG, which
        // the writer can report.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        // The limit holds for the whole process, so it covers just this call; the checks come
        // after it is lifted, because test output going to a file would be cut as well.
        const std::string error = ErrorOutput([&] { Quor::WriteGrid(out, g.res, g.samples.data(), g.transform); });
        ::setrlimit(RLIMIT_FSIZE, &old);
        // The handler returns only after the limit is lifted: in the other order a write between
        // the two could still kill the process.
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_NE(error.find("Failed to write " + out + " (File too large)"), std::string::npos) << error;
        EXPECT_EQ(FileNames(dir.path()), std::set<std::string>{});
    }
}
