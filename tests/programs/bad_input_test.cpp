// Broken inputs through the real programs: each must end with a message on standard error that
// says what is wrong and an exit status from 1 to 127, never a signal, and must leave no new or
// damaged output file behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "tests/support/ImageFixtures.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // Written to the output path before a run and compared byte for byte after it, so even a
    // truncated or partly rewritten file shows up as a difference.
    const std::string OldResult = "an older result that a failed run must not touch";

    // A 16 x 16 picture with three bytes per pixel, 768 samples all 200, encoded in memory so that
    // the cases can cut or alter the bytes before they reach disk.
    std::string PngBytes()
    {
        PNGFixture image;
        image.width = image.height = 16;
        image.rows.assign(16 * 16 * 3, 200);
        return PNGBytes(image);
    }

    // Works on its own copy, so one encoded picture serves several cases. XOR with a non-zero
    // constant always changes the byte: the 'B' (0x42) that opens a BMP becomes 0x18. The index is
    // not checked, so it must be below the size.
    std::string Flip(std::string bytes, std::size_t at)
    {
        bytes[at] = static_cast<char>(bytes[at] ^ 0x5A);
        return bytes;
    }

    // An n past the end returns the whole string. Callers subtract from an unsigned size, so a
    // fixture shorter than the amount cut would wrap around to a huge n and come back uncut.
    std::string Head(const std::string& bytes, std::size_t n) { return bytes.substr(0, n); }

    // Four vertices and two triangles sharing the edge 0-1. In binary each vertex takes 12 bytes
    // and each face 13, one count byte and three 4-byte indices, so dropping the last 7 bytes
    // leaves both the header and the first face whole and only 6 bytes of the second face.
    std::string TriangleMesh(PlyEncoding encoding)
    {
        PlyWriter writer(encoding);
        writer.element("vertex", {{"x", "float"}, {"y", "float"}, {"z", "float"}})
            .row({{0}, {0}, {0}})
            .row({{1}, {0}, {0}})
            .row({{0}, {1}, {0}})
            .row({{0}, {0}, {1}});
        writer.element("face", {{"vertex_indices", "int", "uchar"}}).row({{0, 1, 2}}).row({{0, 1, 3}});
        return writer.str();
    }

    // Promises three vertices and one face; each case appends its own body lines, whole or broken.
    // The coordinates are declared double so that 1e300 is a legal value in the file and becomes a
    // problem only on the way to single precision, whose limit is about 3.4e38.
    const std::string AsciiHeader =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty double x\nproperty double y\n"
        "property double z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";

    // A NIfTI-1 header (348 bytes and the 4-byte extension flag) of an nx x ny x nz uint8 volume,
    // voxels at byte 352.
    std::string NiftiHeader(short nx, short ny, short nz)
    {
        // Starts all zero, so header fields not set below, and the extension flag at bytes 348 to
        // 351, read as zero.
        std::string h(352, '\0');
        // Copies raw bytes in the machine's own byte order and without a bounds check; at + n must
        // stay within the 352 bytes.
        const auto put = [&h](std::size_t at, const void* bytes, std::size_t n) { std::memcpy(&h[at], bytes, n); };
        const int size = 348;
        // The first entry is the number of dimensions in use, the next three are the sizes, and
        // the unused ones are 1. The sizes are 16-bit, so 30000 still fits, while 30000 cubed asks
        // for 2.7e13 bytes of voxels.
        const short dims[8] = {3, nx, ny, nz, 1, 1, 1, 1}, type = 2, bits = 8;
        // The data offset is a float in NIfTI-1, unlike the integer fields around it.
        const float pixdim[8] = {1, 1, 1, 1, 1, 1, 1, 1}, offset = 352;
        put(0, &size, 4);
        put(40, dims, sizeof(dims));
        put(70, &type, 2);
        put(72, &bits, 2);
        put(76, pixdim, sizeof(pixdim));
        put(108, &offset, 4);
        // Four bytes, because the terminating zero belongs to the magic. It fills 344 to 347, the
        // end of the 348-byte header, and says that the voxels follow in the same file.
        put(344, "n+1", 4);
        return h;
    }

    // 80 bytes of free text and a 32-bit triangle count, 84 bytes in all. Spaces keep the text
    // from starting with "solid", the mark of an ASCII STL. Each triangle takes 50 bytes, so a
    // count of 2 needs 100 more, and the truncated case supplies 60.
    std::string BinaryStlHeader(std::uint32_t count)
    {
        std::string bytes(80, ' ');
        bytes.append(reinterpret_cast<const char*>(&count), 4);
        return bytes;
    }

    // One broken file, the program that has to reject it, and the complaint expected.
    struct Case
    {
        // Labels the failed checks only; it plays no part in file names or arguments.
        std::string name;
        // slicesdf reads `file` as its only slice ("slicesdf") or as a volume file with --label 1
        // ("slicesdf volume"); trisdf reads it as the mesh
        std::string program;
        // Without the dot, which the test adds.
        std::string extension; // of the input file
        std::string bytes;
        std::string message; // a piece of what standard error must say
    };

    // Strings with zero bytes inside are built with an explicit length, since a plain literal
    // would end at its first zero. In "ply huge list count" 36 zero bytes stand for three float
    // vertices, and the count that follows, 0x80000000, shows up as -2147483648 once taken as a
    // signed 32-bit int.
    std::vector<Case> Cases()
    {
        // A PNG ends with a 12-byte IEND chunk, preceded by the 4-byte checksum of the chunk
        // before it, so the byte altered at size - 30 lies ahead of both.
        const std::string png = PngBytes();
        const std::string jpeg = JPEGBytes(16, 16, 3, std::vector<unsigned char>(16 * 16 * 3, 90));
        // Rows of 15 bytes are padded to 16 in a BMP, so cutting 10 bytes falls inside the last
        // stored row. Byte 28 holds the bits per pixel, and flipping it turns 24 into 66.
        const std::string bmp = BMPBytes(5, 4, std::vector<unsigned char>(5 * 4 * 3, 7));
        const std::string binaryMesh = TriangleMesh(PlyEncoding::BinaryLittleEndian);
        return {
            {"png not a png", "slicesdf", "png", "this is not a picture", "[ERROR] PNGReader: "},
            {"png truncated", "slicesdf", "png", Head(png, png.size() / 2), "[ERROR] PNGReader: "},
            {"png corrupted", "slicesdf", "png", Flip(png, png.size() - 30), "[ERROR] PNGReader: "},
            {"png empty", "slicesdf", "png", "", "[ERROR] PNGReader: "},
            {"jpeg truncated", "slicesdf", "jpg", Head(jpeg, jpeg.size() * 2 / 3), "[ERROR] JPEGReader: "},
            {"jpeg corrupted header", "slicesdf", "jpg", Flip(jpeg, 3), "[ERROR] JPEGReader: "},
            {"jpeg not a jpeg", "slicesdf", "jpeg", "GIF89a", "[ERROR] JPEGReader: "},
            {"bmp truncated", "slicesdf", "bmp", Head(bmp, bmp.size() - 10), "BMPReader"},
            {"bmp bad header", "slicesdf", "bmp", Flip(bmp, 0), "Bad bitmap file header"},
            {"bmp bad info", "slicesdf", "bmp", Flip(bmp, 28), "Bad bitmap file info"},
            {"raw pbm truncated", "slicesdf", "pbm", "P4\n16 16\n\x01\x02\x03", "Failed to read row"},
            {"plain pbm truncated", "slicesdf", "pbm", "P1\n4 4\n0 1 0 1\n1 1", "-th character from line"},
            {"pbm bad magic", "slicesdf", "pbm", "P7\n4 4\n", "Failed to read magic number: P7"},
            {"pbm no width", "slicesdf", "pbm", "P1\nwide 4\n", "Failed to read width"},
            {"unknown extension", "slicesdf", "gif", png, "Unsupported image file extension"},

            {"nifti truncated", "slicesdf volume", "nii", NiftiHeader(4, 4, 4) + std::string(10, '\0'),
             "but the file holds 10 bytes of voxel data"},
            {"nifti no magic", "slicesdf volume", "nii", std::string(400, 'x'), "not a NIfTI-1 or NIfTI-2 file"},
            {"nifti huge sizes", "slicesdf volume", "nii", NiftiHeader(30000, 30000, 30000) + std::string(64, '\0'),
             "the header declares 30000 x 30000 x 30000 voxels"},
            {"nrrd huge sizes", "slicesdf volume", "nrrd",
             "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 100000 100000 100000\nencoding: raw\n\n" +
                 std::string(10, '\0'),
             "the header declares 100000 x 100000 x 100000 voxels"},
            {"nrrd inconsistent sizes", "slicesdf volume", "nrrd",
             "NRRD0004\ntype: uint8\ndimension: 3\nsizes: 4 4\nencoding: raw\n\n" + std::string(64, '\0'),
             "2 sizes for dimension 3"},
            {"tiff truncated", "slicesdf volume", "tif", std::string("II*\0\x08\0\0\0\x0a\0", 10),
             "not a readable TIFF file"},
            {"tiff wrong magic", "slicesdf volume", "tif", "GIF89a" + std::string(50, '\0'),
             "not a readable TIFF file"},

            {"ply not a ply", "trisdf", "ply", "solid cube\nfacet normal 0 0 1\n", "could not create read ply file: "},
            {"ply without format", "trisdf", "ply", "ply\nelement vertex 0\nend_header\n",
             "could not create read ply file: "},
            {"ply property before element", "trisdf", "ply", "ply\nformat ascii 1.0\nproperty float x\nend_header\n",
             "could not create read ply file: "},
            {"ply binary truncated", "trisdf", "ply", Head(binaryMesh, binaryMesh.size() - 7),
             "bytes left in the file"},
            {"ply ascii short line", "trisdf", "ply", AsciiHeader + "0 0 0\n1 0\n0 1 0\n3 0 1 2\n",
             "Unexpected end of file"},
            {"ply ascii missing data", "trisdf", "ply", AsciiHeader + "0 0 0\n", "Unexpected end of file"},
            {"ply negative list count", "trisdf", "ply",
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty list int int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n-3 0 1 2\n",
             "Negative list count"},
            {"ply huge list count", "trisdf", "ply",
             "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
             "property float z\nelement face 1\nproperty list uint int vertex_indices\nend_header\n" +
                 std::string(36, '\0') + std::string("\x00\x00\x00\x80", 4),
             "list count -2147483648 in property 'vertex_indices'"},
            {"ply index out of range", "trisdf", "ply", AsciiHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n",
             "Vertex index out of range in face 0: 7"},
            {"ply negative index", "trisdf", "ply", AsciiHeader + "0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n",
             "Vertex index out of range in face 0: -1"},
            {"ply non-numeric count", "trisdf", "ply", "ply\nformat ascii 1.0\nelement vertex many\nend_header\n",
             "is not a number"},
            {"ply billions of elements", "trisdf", "ply",
             "ply\nformat binary_little_endian 1.0\nelement vertex 4000000000\nproperty float x\n"
             "property float y\nproperty float z\nend_header\n",
             "more than the"},
            {"ply zero extent", "trisdf", "ply", AsciiHeader + "2 2 2\n2 2 2\n2 2 2\n3 0 1 2\n", "zero extent"},
            {"ply beyond single precision", "trisdf", "ply", AsciiHeader + "0 0 0\n1e300 0 0\n0 1 0\n3 0 1 2\n",
             "too large for the single-precision"},
            {"ply quad", "trisdf", "ply",
             "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
             "4 0 1 2 3\n",
             "Polygon is not a triangle: 4 != 3"},
            {"ply no faces list", "trisdf", "ply",
             "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
             "element face 1\nproperty list uchar int corners\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
             "vertex_indices"},
            {"ply empty mesh", "trisdf", "ply", "ply\nformat ascii 1.0\nelement vertex 0\nend_header\n",
             "Empty simplicial complex"},
            {"stl truncated", "trisdf", "stl", BinaryStlHeader(2) + std::string(60, '\0'), "Binary size mismatch"},
            {"stl huge count", "trisdf", "stl", BinaryStlHeader(4000000000u), "Binary size mismatch"},
            {"off huge counts", "trisdf", "off", "OFF\n3000000000 1 0\n0 0 0\n", "More than 2147483647 vertices"},
            {"obj index out of range", "trisdf", "obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 7\n",
             "Vertex index out of range: 7"},
        };
    }

    // Uses EXPECT rather than ASSERT, so one bad case reports all its faults and the remaining
    // cases still run. The upper limit of 127 leaves out the 128 + n that shells use for death by
    // signal n. The message is matched as a substring, and the full error text is printed when it
    // is missing.
    void ExpectCleanFailure(const ProgramResult& run, const std::string& message, const std::string& name)
    {
        EXPECT_FALSE(run.signaled) << name;
        EXPECT_GE(run.exitStatus, 1) << name;
        EXPECT_LT(run.exitStatus, 128) << name;
        EXPECT_NE(run.err.find(message), std::string::npos) << name << ": " << run.err;
    }
} // namespace

// Runs each case twice with the same input, first with no output file present and then over an
// older one, because creating a stray file and damaging an existing one are separate failures.
TEST(BadInput, EveryBrokenFileFailsCleanlyAndKeepsTheOlderResult)
{
    for (const Case& c : Cases())
    {
        // A new folder per case, so that nothing one case leaves behind can satisfy or spoil the
        // checks of the next.
        TempDir dir;
        const std::string input = dir.file("input." + c.extension);
        WriteFile(input, c.bytes);
        std::vector<std::string> args;
        std::string program = c.program;
        if (c.program == "slicesdf")
        {
            // The slice list is a text file of paths; with this single line the broken picture is
            // the only slice.
            WriteFile(dir.file("list.txt"), input + "\n");
            args = {"--in", dir.file("list.txt"), "--id", "0", "0", "0"};
        }
        else if (c.program == "slicesdf volume")
        {
            // The table's "slicesdf volume" is a mode and not a program name, so it is mapped back
            // here.
            program = "slicesdf";
            args = {"--in", input, "--label", "1"};
        }
        else
            args = {"--in", input, "--depth", "3"};
        const std::string out = dir.file("result.grid");

        // Without an older result no file may appear; with one it must survive as it was.
        for (const bool older : {false, true})
        {
            // The run without an older file has to come first: in the other order the text written
            // here would still be there and fail the check that no file appeared.
            if (older) WriteFile(out, OldResult);
            // A fresh copy each time, so the second run does not get --out twice.
            std::vector<std::string> withOut = args;
            withOut.insert(withOut.end(), {"--out", out});
            ExpectCleanFailure(RunProgram(program, withOut), c.message, c.name);
            if (older)
                EXPECT_EQ(ReadFile(out), OldResult) << c.name;
            else
                EXPECT_FALSE(FileExists(out)) << c.name;
        }
    }
}

// Here the picture is valid and the list or the output path is at fault. The last run uses the
// same base arguments and must succeed, which shows that the earlier failures with them come from
// the output path alone.
TEST(BadInput, ListsAndOutputsThatCannotBeUsed)
{
    TempDir dir;
    // 4 x 4 pixels of three samples make the 48 bytes.
    WriteRGBPNG(dir.file("a.png"), 4, 4, std::vector<unsigned char>(48, 0));
    WriteFile(dir.file("list.txt"), dir.file("a.png") + "\n");
    const std::vector<std::string> good = {"--in", dir.file("list.txt"), "--id", "0", "0", "0"};
    // Appends to a copy, leaving the base arguments as they are for the next run.
    const auto with = [&](std::vector<std::string> extra)
    {
        std::vector<std::string> args = good;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // An empty list opens without trouble, so the error expected is about the voxel that was not
    // found and not about the file.
    WriteFile(dir.file("empty.txt"), "");
    ExpectCleanFailure(RunProgram("slicesdf", {"--in", dir.file("empty.txt"), "--id", "0", "0", "0"}),
                       "Could not find voxel with target id", "empty list");
    // Linux lets a folder be opened for reading and fails only at the first read, yet the message
    // must be the same as for a missing list.
    ExpectCleanFailure(RunProgram("slicesdf", {"--in", dir.path(), "--id", "0", "0", "0"}),
                       "Failed to open file for reading: ", "folder as list");
    ExpectCleanFailure(RunProgram("slicesdf", {"--in", dir.file("absent.txt"), "--id", "0", "0", "0"}),
                       "Failed to open file for reading: ", "missing list");
    ExpectCleanFailure(RunProgram("slicesdf", with({"--out", dir.file("no/such/folder/r.grid")})),
                       "Failed to open grid file for writing: ", "missing folder");
    // /dev/full opens normally and refuses every write with "no space left", hence a write error
    // here and not an open error. With buffered output such an error may surface only at the flush
    // or close.
    ExpectCleanFailure(RunProgram("slicesdf", with({"--out", "/dev/full"})),
                       "Failed to write grid file: ", "full device");
    if (getuid() != 0) // root writes anywhere
    {
        const std::string locked = dir.file("locked");
        std::filesystem::create_directory(locked);
        // Replaces the permissions instead of adding to them. Without write permission no file can
        // be created inside, while execute permission still lets the check below look the path up.
        std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        ExpectCleanFailure(RunProgram("slicesdf", with({"--out", locked + "/r.grid"})),
                           "Failed to open grid file for writing: ", "unwritable folder");
        EXPECT_FALSE(FileExists(locked + "/r.grid"));
    }
    // A run that succeeds replaces an older file completely.
    WriteFile(dir.file("r.grid"), OldResult);
    // The older text is put in place first, so this also covers overwriting.
    EXPECT_EQ(RunProgram("slicesdf", with({"--out", dir.file("r.grid")})).exitStatus, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The sizes 4 4 1 are the 4 x 4 picture and its single slice.
    EXPECT_EQ(ReadFile(dir.file("r.grid")).rfind("G3\n1 FLOAT\n4 4 1\n", 0), 0u);
}
