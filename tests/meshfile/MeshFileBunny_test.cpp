// The Stanford bunny written by the test as OBJ and as binary and ASCII STL reads back as the
// PLY reader gives it.
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

#include "lib/mesh/MeshClosure.h"
#include "lib/meshfile/MeshFile.h"
#include "tests/meshfile/StlTestFiles.h"
#include "tests/support/TestFiles.h"

using namespace Quor;

// Takes the bunny from the PLY file as the yardstick, writes it out in the other formats and reads
// each file back. OBJ keeps the numbering, so its vertices and triangles are compared index by
// index and exactly. STL stores bare corner positions, so there the comparison goes through the
// triangles to the positions, as floats, and then to the counts of irregular edges.
TEST(MeshFileBunny, ObjAndStlReadBackAsThePly)
{
    const TriangleMesh bunny = ReadMeshFile(std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply");
    // A fixed count, so that an empty or partly read yardstick cannot make the comparisons below
    // pass.
    ASSERT_EQ(bunny.triangles.size(), 3674u);
    const MeshClosure closure = GetMeshClosure(bunny.triangles);

    QuorTest::TempDir dir;
    QuorTest::WriteFile(dir.file("bunny.obj"), QuorTest::ObjText(bunny));
    const TriangleMesh obj = ReadMeshFile(dir.file("bunny.obj"));
    ASSERT_EQ(obj.vertices.size(), bunny.vertices.size());
    for (std::size_t v = 0; v < bunny.vertices.size(); v++)
        for (unsigned int d = 0; d < 3; d++) EXPECT_EQ(obj.vertices[v][d], bunny.vertices[v][d]) << "vertex " << v;
    ASSERT_EQ(obj.triangles.size(), bunny.triangles.size());
    for (std::size_t t = 0; t < bunny.triangles.size(); t++)
        for (unsigned int c = 0; c < 3; c++) EXPECT_EQ(obj.triangles[t][c], bunny.triangles[t][c]) << "triangle " << t;

    // STL keeps one vertex per distinct position that a triangle uses; ASCII STL holds the floats in
    // decimal, read back as doubles that round to them.
    std::set<std::array<float, 3>> used;
    for (const auto& t : bunny.triangles)
        for (unsigned int c = 0; c < 3; c++)
        {
            const auto& p = bunny.vertices[std::size_t(t[c])];
            // Rounded to float before they are collected, so positions that differ only as doubles
            // count once, as they do in the STL files.
            used.insert({float(p[0]), float(p[1]), float(p[2])});
        }
    // The binary header starts with "solid", the word that opens an ASCII STL, so that word alone
    // must not decide the form.
    const struct
    {
        const char* fileName;
        std::string bytes;
    } stls[] = {{"bunny-ascii.stl", QuorTest::AsciiStlText(bunny)},
                {"bunny-binary.stl", QuorTest::BinaryStlBytes(bunny, "solid bunny")}};
    for (const auto& stl : stls)
    {
        QuorTest::WriteFile(dir.file(stl.fileName), stl.bytes);
        const TriangleMesh read = ReadMeshFile(dir.file(stl.fileName));
        EXPECT_EQ(read.vertices.size(), used.size()) << stl.fileName;
        ASSERT_EQ(read.triangles.size(), bunny.triangles.size()) << stl.fileName;
        // Vertices may be numbered differently after merging, but the order of triangles and of
        // their corners must hold.
        for (std::size_t t = 0; t < bunny.triangles.size(); t++)
            for (unsigned int c = 0; c < 3; c++)
                for (unsigned int d = 0; d < 3; d++)
                    EXPECT_EQ(float(read.vertices[std::size_t(read.triangles[t][c])][d]),
                              float(bunny.vertices[std::size_t(bunny.triangles[t][c])][d]))
                        << stl.fileName << " triangle " << t;
        // These counts depend on triangles sharing vertex numbers: with unmerged corners every
        // edge would be a boundary.
        const MeshClosure merged = GetMeshClosure(read.triangles);
        EXPECT_EQ(merged.boundaryEdges, closure.boundaryEdges) << stl.fileName;
        EXPECT_EQ(merged.nonManifoldEdges, closure.nonManifoldEdges) << stl.fileName;
        EXPECT_EQ(merged.misorientedEdges, closure.misorientedEdges) << stl.fileName;
    }
}
