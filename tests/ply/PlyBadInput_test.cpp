// Mesh loading of broken files that once crashed, leaked or over-allocated under the fuzzer.
// Each file is read twice: as the programs read it (the error report ends the process with
// status 1), and with an error handler that throws, as the fuzz harness runs it, so that the
// sanitizer build sees any leak, double free or use of half-built state on the way out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "tests/ply/PlyTestSupport.h"
#include "lib/core/Messages.h"
#include "lib/ply/Ply.h"

namespace
{
    using Vertex = Quor::Point<double, 3>;
    using Triangle = Quor::SimplexIndex<2, int>;

    struct Reported : std::exception
    {
    };
    [[noreturn]] void ThrowReported() { throw Reported(); }

    // Installs the throwing handler for one scope.
    struct ThrowingReports
    {
        ThrowingReports() { Quor::SetErrorHandler(ThrowReported); }
        ~ThrowingReports() { Quor::SetErrorHandler(nullptr); }
    };

    void Load(const std::string& path)
    {
        std::vector<Vertex> vertices;
        std::vector<Triangle> triangles;
        int format = 0;
        PLY::ReadTriangles(path, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices,
                           triangles, format);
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
         Little + "element edge 1\nproperty int a\nproperty list uchar int ids\nend_header\n" +
             std::string(4, '\x01') + "\x02",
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

TEST(PlyBadInput, EndsTheProcessWithItsMessage)
{
    PlyTest::DeathFiles files;
    int index = 0;
    for (const auto& c : Cases)
    {
        const std::string path = files.write("bad-input-" + std::to_string(index++) + ".ply", c.bytes);
        EXPECT_EXIT(
            {
                Load(path);
                std::exit(0);
            },
            testing::ExitedWithCode(1), c.regex)
            << c.name;
    }
}

TEST(PlyBadInput, AThrowingReportLeavesNothingBehind)
{
    // The reports stay on standard error: a sanitizer report in the middle of one must be seen.
    PlyTest::DeathFiles files;
    int index = 0;
    for (const auto& c : Cases)
    {
        const std::string path = files.write("bad-input-throw-" + std::to_string(index++) + ".ply", c.bytes);
        const ThrowingReports handler;
        EXPECT_THROW(Load(path), Reported) << c.name;
    }
}
