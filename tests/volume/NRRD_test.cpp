// NRRD files written by hand: encodings, byte orders, detached data, axes; and broken headers.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lib/volume/NRRD.h"
#include "lib/volume/ReadVolume.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using namespace QuorTest;

namespace
{
    // 3 x 2 x 2 int16 voxels, value(x, y, z) = 100 z + 10 y + x - 50, in the given byte order.
    std::string Voxels16(bool bigEndian)
    {
        std::string bytes;
        // x is the innermost loop because the first NRRD axis varies fastest in the data.
        for (int z = 0; z < 2; z++)
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 3; x++)
                {
                    // The unsigned type makes the shift give the plain high byte. The first voxel,
                    // -50, is 0xFFCE: the bytes CE FF in little-endian order and FF CE in
                    // big-endian.
                    const std::uint16_t v = std::uint16_t(std::int16_t(100 * z + 10 * y + x - 50));
                    const char low = char(v & 0xFF), high = char(v >> 8);
                    bytes += bigEndian ? std::string{high, low} : std::string{low, high};
                }
        return bytes;
    }

    // Compresses the bytes into one gzip member with a single deflate call, which works because
    // the output buffer is large enough from the start.
    std::string Gzip(const std::string& bytes)
    {
        z_stream stream{};
        // 15 is the largest window; the added 16 asks zlib for a gzip header and trailer instead
        // of its own.
        deflateInit2(&stream, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
        // deflateBound gives the most that the compressed data can take, so Z_FINISH can complete
        // without a second buffer.
        std::string out(deflateBound(&stream, bytes.size()) + 32, '\0');
        // next_in is not const in zlib's default interface, but deflate only reads from it.
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
        stream.avail_in = uInt(bytes.size());
        stream.next_out = reinterpret_cast<Bytef*>(out.data());
        stream.avail_out = uInt(out.size());
        deflate(&stream, Z_FINISH);
        // Cuts off the part of the buffer that deflate did not fill.
        out.resize(stream.total_out);
        deflateEnd(&stream);
        return out;
    }

    const std::string Head = "NRRD0004\n# a comment\ntype: short\ndimension: 3\nsizes: 3 2 2\n";
    // Each direction is a column of the transform, and going from LPS to RAS negates x and y.
    // Direction (1.5,0,0) becomes the column (-1.5,0,0) and the origin (10,20,30) becomes
    // (-10,-20,30), which gives the first row 0, 0, -1.5, -10.
    const std::string Lps = "space: left-posterior-superior\nspace directions: (0,0,2.5) (0, -0.5, 0) (1.5,0,0)\n"
                            "space origin: (10,20,30)\n";
} // namespace

// The cases store the same twelve voxels in different ways, so one loop checks the values for all
// of them, and a case lists only the transform, units and frame it expects.
TEST(NRRD, EncodingsByteOrdersDetachedDataAndAxesGiveTheVoxelsAndTransform)
{
    // A header with neither spacings nor directions gives the identity. Byte skip 5 passes over
    // "abcde", and line skip 2 passes over two lines of text before decompression starts. Byte
    // skip -1 takes the voxels from the end of the file, whatever comes before them. In the 4-D
    // case the axis of size 1 has the direction "none" and drops out of the result.
    const struct
    {
        const char* name;
        std::string header;          // "@" stands for the data file's name
        std::string data;            // attached after the header, or detached when the header names "@"
        // Row by row, so the translation is at indices 3, 7 and 11.
        std::array<double, 12> rows; // the 3 x 4 upper part of indexToWorld
        std::string units;
        // Empty when the header names no space. LPS data reports RAS because its transform is
        // converted, while scanner-xyz keeps its own name.
        std::string frame;
    } cases[] = {
        {"raw little-endian, spacings",
         Head + "endian: little\nencoding: raw\nspacings: 0.5 2 3\n",
         Voxels16(false),
         {0.5, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3, 0},
         "",
         ""},
        {"raw big-endian, LPS directions made RAS",
         Head + "endian: big\nencoding: raw\n" + Lps,
         Voxels16(true),
         {0, 0, -1.5, -10, 0, 0.5, 0, -20, 2.5, 0, 0, 30},
         "",
         "RAS"},
        {"gzip with units",
         Head + "endian: little\nencoding: gzip\nspace: RAS\n" +
             "space directions: (1,0,0) (0,1,0) (0,0,4)\nspace units: \"mm\" \"mm\" \"mm\"\n",
         Gzip(Voxels16(false)),
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 4, 0},
         "mm",
         "RAS"},
        {"detached raw with byte skip",
         Head + "endian: little\nencoding: raw\nbyte skip: 5\ndata file: @\n",
         "abcde" + Voxels16(false),
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
         "",
         ""},
        {"detached gzip, line skip",
         Head + "endian: little\nencoding: gz\nline skip: 2\ndata file: @\n",
         "one\ntwo\n" + Gzip(Voxels16(false)),
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
         "",
         ""},
        {"data at the end of the file",
         Head + "endian: little\nencoding: raw\nbyte skip: -1\ndata file: @\n",
         "leading junk" + Voxels16(false),
         {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
         "",
         ""},
        {"4-D with a component axis of size 1",
         "NRRD0005\ntype: int16\ndimension: 4\nsizes: 1 3 2 2\nendian: little\nencoding: raw\n"
         "space: scanner-xyz\nspace directions: none (2,0,0) (0,3,0) (0,0,4)\nkinds: scalar domain domain domain\n",
         Voxels16(false),
         {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0},
         "",
         "scanner-xyz"},
    };
    TempDir dir;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string header = c.header;
        const std::size_t at = header.find('@');
        const bool detached = at != std::string::npos;
        std::string path = dir.file("volume.nrrd");
        // Each header text ends with a newline, so one more makes the blank line that separates it
        // from attached data. A detached header is written without that line.
        if (detached)
        {
            // The name is relative to the header's folder, not to the folder the test runs in, so
            // the reader has to resolve it from the header's path.
            header.replace(at, 1, "data/voxels.raw");
            path = dir.file("volume.nhdr");
            ::mkdir(dir.file("data").c_str(), 0755);
            // From the second detached case on the folder already exists and mkdir has no effect;
            // the write replaces the bytes of the case before.
            WriteFile(dir.file("data/voxels.raw"), c.data);
            WriteFile(path, header);
        }
        else
            WriteFile(path, header + "\n" + c.data);
        const Quor::Volume volume = Quor::ReadVolume(path);
        // These two are assertions that leave the test, because std::get throws for another voxel
        // type and the loops index the grid by the expected size.
        ASSERT_EQ(volume.type(), Quor::VoxelType::Int16);
        ASSERT_EQ(volume.res(), (std::array<unsigned int, 3>{3, 2, 2}));
        const auto& grid = std::get<Quor::RegularGrid<std::int16_t, 3>>(volume.voxels);
        // The formula of Voxels16: voxel (2, 1, 1) must be 100 + 10 + 2 - 50 = 62. Swapped bytes
        // or axes in the wrong order would give other values.
        for (unsigned int z = 0; z < 2; z++)
            for (unsigned int y = 0; y < 2; y++)
                for (unsigned int x = 0; x < 3; x++) EXPECT_EQ(grid(x, y, z), 100 * z + 10 * y + x - 50);
        for (unsigned int r = 0; r < 3; r++)
            for (unsigned int k = 0; k < 4; k++) EXPECT_DOUBLE_EQ(volume.indexToWorld(r, k), c.rows[4 * r + k]);
        // The stored spacing must equal exactly what AxisSpacings derives from the transform,
        // whether the header gave spacings or directions.
        const std::array<double, 3> spacing = Quor::AxisSpacings(volume.indexToWorld);
        EXPECT_EQ(volume.spacing, spacing);
        EXPECT_EQ(volume.units, c.units);
        EXPECT_EQ(volume.frame, c.frame);
    }
}

TEST(NRRD, BrokenFilesAreClearErrorsNamingTheFile)
{
    // Two lines and no blank line: each case adds the blank line itself, and "no data" leaves it
    // out to get its error.
    const std::string raw = "endian: little\nencoding: raw\n";
    const std::string voxels = Voxels16(false);
    // A size of 99999999999 does not fit in 32 bits. 4294967295 does, but the product of three of
    // them overflows 64 bits. 60000 cubed times 2 bytes is 432000000000000, to be refused by
    // comparing it with the 24 bytes present. The 4-D case holds the voxels twice, 48 bytes for 2
    // x 3 x 2 x 2, so only its first axis is at fault. Twelve bytes of gzip are its 10-byte header
    // and 2 bytes of compressed data, for which either of two errors is accepted.
    const struct
    {
        const char* name;
        std::string bytes;
        std::string message;
    } cases[] = {
        {"wrong magic", "NRRX0004\ntype: short\n\n", "not a NRRD file \\(no NRRD000<n> magic line\\)"},
        {"empty", "", "not a NRRD file"},
        {"no type", "NRRD0004\ndimension: 3\nsizes: 3 2 2\n" + raw + "\n" + voxels, "no \"type\" field"},
        {"unknown type", "NRRD0004\ntype: quaternion\ndimension: 3\n\n", "line 2: type: unsupported type quaternion"},
        {"block type", "NRRD0004\ntype: block\ndimension: 3\n\n", "unsupported type block"},
        {"dimension 2", "NRRD0004\ntype: short\ndimension: 2\nsizes: 3 2\n" + raw + "\n", "dimension: only 3"},
        {"sizes of another count", "NRRD0004\ntype: short\ndimension: 3\nsizes: 3 2\n" + raw + "\n",
         "line 4: sizes: 2 sizes for dimension 3"},
        {"a size of 0", "NRRD0004\ntype: short\ndimension: 3\nsizes: 3 0 2\n" + raw + "\n", "size out of range: 0"},
        {"a size too large", "NRRD0004\ntype: short\ndimension: 3\nsizes: 3 99999999999 2\n" + raw + "\n",
         "size out of range"},
        {"sizes whose product overflows",
         "NRRD0004\ntype: double\ndimension: 3\nsizes: 4294967295 4294967295 4294967295\n" + raw + "\n",
         "too many to hold in memory"},
        {"huge sizes, little data",
         "NRRD0004\ntype: short\ndimension: 3\nsizes: 60000 60000 60000\n" + raw + "\n" + voxels,
         "declares 60000 x 60000 x 60000 voxels of int16 \\(432000000000000 bytes\\) but the file holds 24 bytes"},
        {"truncated raw", Head + raw + "\n" + voxels.substr(0, 20), "but the file holds 20 bytes of voxel data"},
        {"truncated gzip", Head + "endian: little\nencoding: gzip\n\n" + Gzip(voxels).substr(0, 12),
         "(damaged gzip data|but the file holds)"},
        {"gzip that is not", Head + "endian: little\nencoding: gzip\n\n" + voxels + std::string(40, 'x'),
         "the voxel data is not gzip-compressed"},
        {"unsupported encoding", Head + "endian: little\nencoding: bzip2\n\n", "unsupported encoding bzip2"},
        {"no endian", Head + "encoding: raw\n\n" + voxels, "no \"endian\" field"},
        {"odd endian", Head + "endian: middle\nencoding: raw\n\n" + voxels, "neither little nor big"},
        {"directions without a space", Head + raw + "space directions: (1,0,0) (0,1,0) (0,0,1)\n\n" + voxels,
         "given without a space"},
        {"too few directions", Head + raw + "space: RAS\nspace directions: (1,0,0) (0,1,0)\n\n" + voxels,
         "2 vectors for dimension 3"},
        {"a bad vector", Head + raw + "space: RAS\nspace directions: (1,0) (0,1,0) (0,0,1)\n\n" + voxels,
         "not a vector of 3 numbers: \\(1,0\\)"},
        {"a 4-D volume of 2 volumes",
         "NRRD0004\ntype: short\ndimension: 4\nsizes: 2 3 2 2\n" + raw + "\n" + voxels + voxels,
         "a 4-D volume needs an axis of size 1"},
        {"no data", Head + raw, "neither ends with a blank line nor names a data file"},
        {"a missing data file", Head + raw + "data file: absent.raw\n", "cannot open the data file [^\n]*absent\\.raw"},
        {"a list of data files", Head + raw + "data file: LIST\n", "only one data file is read"},
        {"a line that is no field", Head + raw + "what is this\n\n", "line 8 is not a field: what is this"},
        {"an unknown space", Head + raw + "space: upside-down\n\n" + voxels, "unsupported space upside-down"},
    };
    TempDir dir;
    const std::string path = dir.file("broken.nrrd");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The same path serves every case; opening it for writing drops the old contents.
        WriteFile(path, c.bytes);
        // ReadNRRD is called directly, so the choice of a reader by content or extension plays no
        // part. The [^\n]* before the message lets a line number or field name come first but
        // keeps the match on the first line. A message with alternatives needs its own
        // parentheses, or the | would split the whole pattern.
        EXPECT_PRED2(MatchesRegex, ErrorOutput([&] { (void)Quor::ReadNRRD(path); }),
                     "^\\[ERROR\\] NRRDReader: [^\n]*/broken\\.nrrd: [^\n]*" + c.message);
    }
}
