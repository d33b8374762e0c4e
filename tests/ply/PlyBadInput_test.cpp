// Mesh loading of broken files that once crashed, leaked or over-allocated under the fuzzer.
// Each file must throw its message, and the sanitizer build must see no leak, double free or use
// of half-built state on the way out; the same file is then read again, as a caller that goes on
// after the error would, to show that nothing of the first read is left to spoil the second.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/ply/Ply.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

namespace
{
    using Vertex = Quor::Point<double, 3>;
    using Triangle = Quor::SimplexIndex<2, int>;

    void Load(const std::string& path)
    {
        std::vector<Vertex> vertices;
        std::vector<Triangle> triangles;
        int format = 0;
        PLY::ReadTriangles(path, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices, triangles,
                           format);
    }

    const std::string Ascii = "ply\nformat ascii 1.0\n";
    const std::string Little = "ply\nformat binary_little_endian 1.0\n";
    const std::string Vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string VertexLines = "0 0 0\n1 0 0\n0 1 0\n";
    const std::string VertexBytes(36, '\0');

    const struct
    {
        const char* name;
        std::string bytes;
        const char* regex;
    } Cases[] = {
        // A block of unrequested values whose list pointer was never written was freed with the file.
        {"ascii other element cut short before its list",
         Ascii + "element edge 2\nproperty int a\nproperty list uchar int ids\nproperty uchar b\n"
                 "element vertex 1\nproperty float x\nend_header\n1 2 3\n",
         "PlyFile::_ascii_get_element\n +Unexpected end of file"},
        {"binary other element cut short in its list",
         Little + "element edge 1\nproperty int a\nproperty list uchar int ids\nend_header\n" + std::string(4, '\x01') +
             "\x02",
         "PlyFile::_binary_get_element\n +List 'ids' counts 2 items, more than the 0 bytes left"},
        // A face's index array was lost when the face failed after it had been allocated.
        {"quad",
         Ascii + Vertices + "element face 1\nproperty list uchar int vertex_indices\nend_header\n" + VertexLines +
             "4 0 1 2 0\n",
         "PLY::ReadTriangles\n +Polygon is not a triangle: 4 != 3"},
        {"ascii face cut short after its indices",
         Ascii + Vertices + "element face 1\nproperty list uchar int vertex_indices\nproperty float q\nend_header\n" +
             VertexLines + "3 0 1 2\n",
         "PlyFile::_ascii_get_element\n +Unexpected end of file"},
        {"binary face cut short after its indices",
         Little + Vertices + "element face 1\nproperty list uchar int vertex_indices\nproperty double q\nend_header\n" +
             VertexBytes + std::string("\x03\0\0\0\0\x01\0\0\0\x02\0\0\0\x01", 14),
         "get_binary_item\n +fread\\(\\) failed -- aborting\\."},
        // Properties of invalid type take no bytes, so the declared count went unchecked and
        // the lists were allocated for all of it.
        {"vertices of invalid type only", Little + "element vertex 100000000\nproperty bogus x\nend_header\n",
         "PlyFile::check_element_count\n +Element 'vertex' declares 100000000 instances, more than the 0 bytes"},
        {"list count of invalid type only", Little + "element edge 300000000\nproperty list bogus int a\nend_header\n",
         "PlyFile::check_element_count\n +Element 'edge' declares 300000000 instances, more than the 0 bytes"},
    };
} // namespace

TEST(PlyBadInput, ThrowsItsMessageAndLeavesNothingBehind)
{
    QuorTest::TempDir dir;
    for (const auto& c : Cases)
    {
        const std::string path = dir.file("bad-input.ply");
        QuorTest::WriteFile(path, c.bytes);
        for (int attempt = 0; attempt < 2; attempt++)
            EXPECT_PRED2(QuorTest::MatchesRegex, QuorTest::ErrorOutput([&] { Load(path); }), c.regex)
                << c.name << ", attempt " << attempt + 1;
    }
}
