// Broken mesh files: every one is a Quor::Exception that names the file and what is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "lib/meshfile/MeshFile.h"
#include "tests/meshfile/StlTestFiles.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using namespace Quor;

namespace
{
    // Feeds the mesh reader one broken input after another from a table and checks the error text
    // of each. The strings and helpers here supply the sound part of a file, to which a case adds
    // its single defect, so that reading gets as far as that defect. For each row the test puts a
    // file, a folder or nothing at a fresh path, reads it, and looks in the message for the row's
    // pattern and for the path.
    const std::string Triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    const std::string OffHeader = "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n";
    // One whole facet without the solid line before it or the endsolid after it, so that each case
    // can choose how the solid begins and ends.
    const std::string Facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                              "endloop\nendfacet\n";

    // A binary STL of one triangle whose second corner has x = `x`.
    std::string BinaryStlWithX(float x)
    {
        // Corner 1 is the one to be overwritten; the other two stay finite, so the message must
        // name that corner.
        TriangleMesh mesh{{{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}}, {{{0, 1, 2}}}};
        std::string bytes = QuorTest::BinaryStlBytes(mesh);
        std::string value;
        QuorTest::AppendLittle(value, x);
        // Skips 84 bytes of header and count, 12 of the normal and 12 of the first corner, which
        // leads to byte 108. Four bytes replace four, so the file keeps its 134 bytes and passes
        // the size check, leaving the coordinate as its only defect.
        return bytes.replace(84 + 12 + 12, 4, value);
    }

    // A binary STL header whose count says `count` triangles, followed by `records` of them.
    std::string BinaryStlHeader(std::uint32_t count, std::size_t records)
    {
        std::string bytes(80, 'h');
        // The count is a 32-bit value, which brings the header to 84 bytes. It is independent of
        // records, so a case can make the two disagree: count 2 with one record needs 84 + 2 * 50
        // = 184 bytes but has 134.
        QuorTest::AppendLittle(bytes, count);
        // A record takes 50 bytes. The largest count needs 84 + 50 * 4294967295 = 214748364834
        // bytes, more than 32 bits hold, and its case expects that number in full.
        return bytes + std::string(50 * records, '\0');
    }

    // What is found at the path when the reader opens it. Missing creates nothing, unlike a File
    // with no bytes, which exists and is empty.
    enum class Kind
    {
        File,
        Folder,
        Missing
    };
} // namespace

TEST(MeshFileErrors, EveryBrokenFileIsAClearError)
{
    // The patterns are regular expressions, so brackets meant literally are escaped. Several OFF
    // cases end in a "# padding" line: it gives the file enough bytes for its counts, so the early
    // size check lets it through and the later error is the one reported. Rows that leave out kind
    // are ordinary files.
    const struct
    {
        const char* name;
        const char* fileName;
        std::string bytes;
        const char* regex;
        Kind kind = Kind::File;
    } cases[] = {
        // Other names are PLY files, as they always were.
        {"unknown extension", "mesh.xyz", "", "could not create read ply file"},
        {"no extension", "mesh", "", "could not create read ply file"},
        {"missing file", "missing.obj", "", "Cannot open mesh file \\(No such file or directory\\)", Kind::Missing},
        {"folder", "folder.stl", "", "Cannot read mesh file \\(Is a directory\\)", Kind::Folder},
        {"ply polygon", "quad.ply",
         "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
         "4 0 1 2 3\n",
         "Polygon is not a triangle: 4 != 3 in PLY file: "},

        {"obj two coordinates", "m.obj", "v 1 2\n", "Bad vertex coordinate '' at line 1 of OBJ file"},
        {"obj nan", "m.obj", "v 1 2 nan\n", "Bad vertex coordinate 'nan'"},
        {"obj infinity", "m.obj", "v 1 -inf 2\n", "Bad vertex coordinate '-inf'"},
        {"obj beyond double", "m.obj", "v 1 2 1e999\n", "Bad vertex coordinate '1e999'"},
        {"obj trailing letters", "m.obj", "v 1 2 3abc\n", "Bad vertex coordinate '3abc'"},
        {"obj hexadecimal", "m.obj", "v 0x10 2 3\n", "Bad vertex coordinate '0x10'"},
        {"obj two corners", "m.obj", Triangle + "f 1 2\n", "Face with 2 corners \\(at least 3 needed\\) at line 4"},
        {"obj index past the vertices", "m.obj", Triangle + "f 1 2 4\n",
         "Vertex index out of range: 4 \\(vertex count 3\\) at line 4 of OBJ file"},
        {"obj index zero", "m.obj", Triangle + "f 0 1 2\n", "Vertex index out of range: 0"},
        {"obj relative index before the first vertex", "m.obj", Triangle + "f -4 1 2\n",
         "Vertex index out of range: -4"},
        {"obj index beyond long long", "m.obj", Triangle + "f 1 2 99999999999999999999\n",
         "Bad vertex index '99999999999999999999'"},
        {"obj index past long long", "m.obj", Triangle + "f 1 2 9223372036854775808\n",
         "Bad vertex index '9223372036854775808'"},
        {"obj most negative index", "m.obj", Triangle + "f -9223372036854775808 1 2\n",
         "Vertex index out of range: -9223372036854775808"},
        {"obj face before its vertices", "m.obj", "f 1 2 3\n" + Triangle,
         "Vertex index out of range: 1 \\(vertex count 0\\)"},
        {"obj empty texture index", "m.obj", Triangle + "f 1/ 2 3\n", "Bad texture index ''"},
        {"obj bad normal index", "m.obj", Triangle + "f 1/1/x 2 3\n", "Bad normal index 'x'"},
        {"obj corner with letters", "m.obj", Triangle + "f 1x 2 3\n", "Bad face corner '1x'"},
        {"obj triple slash", "m.obj", Triangle + "f 1/1/1/1 2 3\n", "Bad face corner '1/1/1/1'"},
        {"obj line of numbers", "m.obj", Triangle + "3 4 5\n", "Unknown statement '3' at line 4"},
        {"obj binary bytes", "m.obj", std::string("\x7f\x01\x02", 3), "Unknown statement"},

        {"stl empty", "m.stl", "", "Not an STL file: 0 bytes, neither ASCII nor the 84 bytes of a binary header"},
        {"stl short", "m.stl", "abc", "Not an STL file: 3 bytes"},
        {"stl binary truncated", "m.stl", BinaryStlHeader(2, 1),
         "Binary size mismatch: 2 triangles need 184 bytes, the file has 134 in STL file"},
        {"stl binary huge count", "m.stl", BinaryStlHeader(0xFFFFFFFFu, 0),
         "4294967295 triangles need 214748364834 bytes"},
        {"stl binary bytes beyond the count", "m.stl", BinaryStlHeader(0, 1),
         "0 triangles need 84 bytes, the file has 134"},
        {"stl binary nan", "m.stl", BinaryStlWithX(std::numeric_limits<float>::quiet_NaN()),
         "Non-finite corner 1 of triangle 0 in STL file"},
        {"stl binary infinity", "m.stl", BinaryStlWithX(std::numeric_limits<float>::infinity()), "Non-finite corner 1"},
        {"stl ascii cut inside a facet", "m.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n",
         "The file ends where 'vertex' belongs at line 5 of STL file"},
        {"stl ascii cut inside a normal", "m.stl", "solid x\nfacet normal 0 0",
         "The file ends inside a facet's normal"},
        {"stl ascii without endsolid", "m.stl", "solid x\n" + Facet, "The file ends where 'endsolid' belongs"},
        {"stl ascii bad coordinate", "m.stl", "solid x\nfacet normal 0 0 1 outer loop vertex 0 0 x\n",
         "Bad vertex coordinate 'x' at line 2"},
        {"stl ascii nan coordinate", "m.stl", "solid x\nfacet normal 0 0 1 outer loop vertex 0 nan 0\n",
         "Bad vertex coordinate 'nan'"},
        {"stl ascii four corners", "m.stl",
         "solid x\nfacet normal 0 0 1 outer loop vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 vertex 1 1 0\n",
         "Expected 'endloop', found 'vertex'"},
        {"stl ascii stray word", "m.stl", "solid x\n" + Facet + "endfacet\nendsolid x\n",
         "Expected 'facet' or 'endsolid', found 'endfacet'"},
        {"stl ascii junk after the solid", "m.stl", "solid x\n" + Facet + "endsolid x\njunk\n",
         "Expected 'solid', found 'junk'"},
        {"stl neither form", "m.stl", std::string(100, 'x'), "Binary size mismatch"},

        {"off empty", "m.off", "", "Not an OFF file: it starts with '' at line 1 of OFF file"},
        {"off other header", "m.off", "PLY\n3 1 0\n", "Not an OFF file: it starts with 'PLY'"},
        {"off four dimensions", "m.off", "4OFF\n3 1 0\n", "Not an OFF file: it starts with '4OFF'"},
        {"off binary", "m.off", "OFF BINARY\n", "Binary OFF is not supported"},
        {"off negative count", "m.off", "OFF\n-1 0 0\n", "Bad vertex count '-1' at line 2"},
        {"off word for a count", "m.off", "OFF\n3 many 0\n", "Bad face count 'many'"},
        {"off counts beyond the file", "m.off", "OFF\n1000000000 1 0\n0 0 0\n",
         "The counts of 1000000000 vertices and 1 faces need more than the 6 bytes left"},
        {"off counts beyond int", "m.off", "OFF\n3000000000 0 0\n", "More than 2147483647 vertices: 3000000000"},
        {"off faces beyond the file", "m.off", OffHeader + "# padding\n", "The file ends before face 0 of 1 at line 7"},
        {"off vertices cut short", "m.off", "OFF\n3 0 0\n0 0 0\n1 0 0\n# padding\n",
         "The file ends before vertex 2 of 3"},
        {"off short vertex", "m.off", "OFF\n1 0 0\n0 0\n# padding\n", "Bad coordinate '' of vertex 0 at line 3"},
        {"off infinite coordinate", "m.off", "OFF\n1 0 0\n0 inf 0\n", "Bad coordinate 'inf' of vertex 0"},
        {"off index past the vertices", "m.off", OffHeader + "3 0 1 3\n",
         "Vertex index out of range in face 0: 3 \\(vertex count 3\\) at line 6 of OFF file"},
        {"off negative index", "m.off", OffHeader + "3 0 -1 2\n", "Vertex index out of range in face 0: -1"},
        {"off two corners", "m.off", OffHeader + "2 0 1\n# padding\n", "Face 0 has 2 corners \\(at least 3 needed\\)"},
        {"off face cut short", "m.off", OffHeader + "4 0 1 2\n", "Face 0 ends after 3 of its 4 corners"},
        {"off fractional index", "m.off", OffHeader + "3 0 1.5 2\n", "Bad vertex index '1.5' in face 0"},
    };
    for (const auto& c : cases)
    {
        // A new folder for each row, since many rows use the same file name and a file left from
        // an earlier row could hide a missing one.
        QuorTest::TempDir dir;
        const std::string path = dir.file(c.fileName);
        if (c.kind == Kind::File) QuorTest::WriteFile(path, c.bytes);
        if (c.kind == Kind::Folder) std::filesystem::create_directory(path);
        const std::string error = QuorTest::ErrorOutput([&] { ReadMeshFile(path); });
        // The row's name and the whole message are printed on failure, as the rows share this one
        // line. EXPECT rather than ASSERT lets the remaining rows run.
        EXPECT_TRUE(QuorTest::MatchesRegex(error, c.regex)) << c.name << ": " << error;
        // The path is looked for as plain text, because a dot in it would have a special meaning
        // in a pattern.
        EXPECT_NE(error.find(path), std::string::npos) << c.name << ": " << error;
    }
}
