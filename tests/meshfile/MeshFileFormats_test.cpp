// One mesh in every format reads back the same; the features of each format, case by case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mesh/MeshClosure.h"
#include "lib/meshfile/MeshFile.h"
#include "tests/meshfile/StlTestFiles.h"
#include "tests/support/TestFiles.h"

using namespace Quor;
using QuorTest::TempDir;

namespace
{
    using Vertices = std::vector<Point<double, 3>>;
    using Triangles = std::vector<SimplexIndex<2, int>>;

    // The unit cube, its six quads split from their first corner, facing out.
    const TriangleMesh Cube = {
        {{{0, 0, 0}}, {{1, 0, 0}}, {{1, 1, 0}}, {{0, 1, 0}}, {{0, 0, 1}}, {{1, 0, 1}}, {{1, 1, 1}}, {{0, 1, 1}}},
        {{{0, 3, 2}},
         {{0, 2, 1}},
         {{4, 5, 6}},
         {{4, 6, 7}},
         {{0, 1, 5}},
         {{0, 5, 4}},
         {{2, 3, 7}},
         {{2, 7, 6}},
         {{0, 4, 7}},
         {{0, 7, 3}},
         {{1, 2, 6}},
         {{1, 6, 5}}}};

    // OBJ counts vertices from 1 and this file keeps the quads whole. "f 1 4 3 2" is the quad 0 3
    // 2 1, which split from its first corner gives 0 3 2 and 0 2 1, the first two triangles of
    // Cube. The faces follow Cube's order, because the comparison goes triangle by triangle. The
    // mtllib, o, usemtl and s lines must be read past without a trace.
    const char* CubeObj = "# a cube of quads\nmtllib cube.mtl\no cube\n"
                          "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
                          "usemtl grey\ns off\n"
                          "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 3 4 8 7\nf 1 5 8 4\nf 2 3 7 6\n";
    // OFF counts vertices from 0 and puts the number of corners before each face, so "4 0 3 2 1"
    // is the same quad as "f 1 4 3 2" in CubeObj. The counts line says 6 faces, yet the mesh read
    // must have 12 triangles.
    const char* CubeOff = "OFF\n8 6 12\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
                          "4 0 3 2 1\n4 4 5 6 7\n4 0 1 5 4\n4 2 3 7 6\n4 0 4 7 3\n4 1 2 6 5\n";
    // The faces stand here as the twelve triangles of Cube, already split and in the same order,
    // so this file checks the reading of indices without any splitting.
    const char* CubePly = "ply\nformat ascii 1.0\nelement vertex 8\nproperty float x\nproperty float y\n"
                          "property float z\nelement face 12\nproperty list uchar int vertex_indices\nend_header\n"
                          "0 0 0\n1 0 0\n1 1 0\n0 1 0\n0 0 1\n1 0 1\n1 1 1\n0 1 1\n"
                          "3 0 3 2\n3 0 2 1\n3 4 5 6\n3 4 6 7\n3 0 1 5\n3 0 5 4\n"
                          "3 2 3 7\n3 2 7 6\n3 0 4 7\n3 0 7 3\n3 1 2 6\n3 1 6 5\n";

    // The faces turn outwards and each edge is shared by two of them in opposite directions, so
    // the mesh is closed. The first triangle uses vertices 0, 2 and 4, so numbering by first
    // appearance differs from the numbering here: vertex 2 becomes 1 when the mesh comes back from
    // STL.
    const TriangleMesh Octahedron = {
        {{{1, 0, 0}}, {{-1, 0, 0}}, {{0, 1, 0}}, {{0, -1, 0}}, {{0, 0, 1}}, {{0, 0, -1}}},
        {{{0, 2, 4}}, {{2, 1, 4}}, {{1, 3, 4}}, {{3, 0, 4}}, {{2, 0, 5}}, {{1, 2, 5}}, {{3, 1, 5}}, {{0, 3, 5}}}};

    // The same eight triangles counted from 1: "f 1 3 5" is the triangle 0 2 4.
    const char* OctahedronObj = "v 1 0 0\nv -1 0 0\nv 0 1 0\nv 0 -1 0\nv 0 0 1\nv 0 0 -1\n"
                                "f 1 3 5\nf 3 2 5\nf 2 4 5\nf 4 1 5\nf 3 1 6\nf 2 3 6\nf 4 2 6\nf 1 4 6\n";
    // Here the counts follow the keyword on its own line, while CubeOff gives them a line of their
    // own. Both layouts must be accepted.
    const char* OctahedronOff = "OFF 6 8 12\n1 0 0\n-1 0 0\n0 1 0\n0 -1 0\n0 0 1\n0 0 -1\n"
                                "3 0 2 4\n3 2 1 4\n3 1 3 4\n3 3 0 4\n3 2 0 5\n3 1 2 5\n3 3 1 5\n3 0 3 5\n";

    // The ending of fileName is part of the input: an empty .obj file, for one, has no content to
    // tell its format by. The mesh is returned by value, so it outlives the directory, which goes
    // out of scope with this call.
    TriangleMesh ReadBytes(const std::string& fileName, const std::string& bytes)
    {
        TempDir dir;
        QuorTest::WriteFile(dir.file(fileName), bytes);
        return ReadMeshFile(dir.file(fileName));
    }

    // Compares index by index, so the order of vertices and triangles counts as well as their
    // values. Coordinates are compared exactly, which works because the test files use numbers
    // that a float holds without rounding. The comparison takes -0.0 and 0.0 as equal, so the sign
    // of a zero has a test of its own below.
    void ExpectSameMesh(const TriangleMesh& read, const Vertices& vertices, const Triangles& triangles,
                        const std::string& name)
    {
        // The sizes are asserted, not just expected, because the loops index both lists by the
        // expected size. A failed assertion leaves this helper only; a caller's loop goes on with
        // its next case.
        ASSERT_EQ(read.vertices.size(), vertices.size()) << name;
        for (std::size_t v = 0; v < vertices.size(); v++)
            for (unsigned int d = 0; d < 3; d++)
                EXPECT_EQ(read.vertices[v][d], vertices[v][d]) << name << " vertex " << v;
        ASSERT_EQ(read.triangles.size(), triangles.size()) << name;
        for (std::size_t t = 0; t < triangles.size(); t++)
            for (unsigned int c = 0; c < 3; c++)
                EXPECT_EQ(read.triangles[t][c], triangles[t][c]) << name << " triangle " << t;
    }

    // STL numbers its merged vertices by first appearance: the same triangles by position, the
    // same number of vertices, and edges that close up as the original's do.
    void ExpectSameMergedMesh(const TriangleMesh& read, const TriangleMesh& mesh, const std::string& name)
    {
        // This count shows that corners were merged: Cube written as STL has 36 separate corners
        // and must come back with 8 vertices, the octahedron has 24 and must come back with 6.
        EXPECT_EQ(read.vertices.size(), mesh.vertices.size()) << name;
        ASSERT_EQ(read.triangles.size(), mesh.triangles.size()) << name;
        // Each corner is looked up through its own mesh's indices and compared by position, so a
        // different vertex numbering passes, but a changed order of triangles or of corners within
        // one does not.
        for (std::size_t t = 0; t < mesh.triangles.size(); t++)
            for (unsigned int c = 0; c < 3; c++)
                for (unsigned int d = 0; d < 3; d++)
                    EXPECT_EQ(read.vertices[std::size_t(read.triangles[t][c])][d],
                              mesh.vertices[std::size_t(mesh.triangles[t][c])][d])
                        << name << " triangle " << t;
        // The closure is worked out from the indices read, so it holds only if neighbouring
        // triangles share vertex numbers. Equal positions under different numbers would pass the
        // loop above and fail here.
        EXPECT_TRUE(GetMeshClosure(read.triangles).closed()) << name;
    }
} // namespace

TEST(MeshFileFormats, OneMeshReadsTheSameFromEveryFormat)
{
    // The names vary the case of the ending (.STL, .OBJ, .Off), which must not matter. Two binary
    // STL files have a header that starts with "solid", the word an ASCII file starts with, so
    // that word alone cannot decide between the two forms.
    const struct
    {
        const char* fileName;
        // A std::string and not a character pointer, since binary STL contains zero bytes that
        // would end a C string early.
        std::string bytes;
        const TriangleMesh& mesh;
        bool merged; // STL: corners merged into vertices numbered by first appearance
    } cases[] = {
        {"cube.ply", CubePly, Cube, false},
        {"cube.obj", CubeObj, Cube, false},
        {"cube.off", CubeOff, Cube, false},
        {"cube.stl", QuorTest::AsciiStlText(Cube), Cube, true},
        {"cube-binary.stl", QuorTest::BinaryStlBytes(Cube), Cube, true},
        {"cube-solid-header.STL", QuorTest::BinaryStlBytes(Cube, "solid cube"), Cube, true},
        {"octahedron.OBJ", OctahedronObj, Octahedron, false},
        {"octahedron.Off", OctahedronOff, Octahedron, false},
        {"octahedron.stl", QuorTest::AsciiStlText(Octahedron), Octahedron, true},
        {"octahedron-binary.stl", QuorTest::BinaryStlBytes(Octahedron, "solid"), Octahedron, true},
    };
    for (const auto& c : cases)
    {
        const TriangleMesh read = ReadBytes(c.fileName, c.bytes);
        if (c.merged)
            ExpectSameMergedMesh(read, c.mesh, c.fileName);
        else
        {
            ExpectSameMesh(read, c.mesh.vertices, c.mesh.triangles, c.fileName);
            EXPECT_TRUE(GetMeshClosure(read.triangles).closed()) << c.fileName;
        }
    }
}

TEST(MeshFileFormats, FormatFeatures)
{
    // The expected results shared by several rows. Splitting a pentagon from its first corner
    // gives 0 1 2, 0 2 3 and 0 3 4. The slash row writes those three triangles as separate faces,
    // one for each way of adding texture and normal indices, and so expects the same lists.
    const Vertices triangle = {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}};
    const Vertices pentagon = {{{0, 0, 0}}, {{2, 0, 0}}, {{3, 2, 0}}, {{1, 3, 0}}, {{-1, 2, 0}}};
    const Triangles pentagonFan = {{{0, 1, 2}}, {{0, 2, 3}}, {{0, 3, 4}}};
    const std::string pentagonObj = "v 0 0 0\nv 2 0 0\nv 3 2 0\nv 1 3 0\nv -1 2 0\n";
    const std::string facet = " facet normal 0 0 1\n  outer loop\n   vertex 0 0 0\n   vertex 1 0 0\n"
                              "   vertex 0 1 0\n  endloop\n endfacet\n";
    // Negative OBJ indices count from the vertices read so far: with three vertices -3 -2 -1 is 0
    // 1 2, and after a fourth -4 -3 -1 is 0 1 3. In the OFF rows the letters before OFF announce
    // extra numbers after each position, which must be dropped. In the STL rows merging reaches
    // across facets and solids, so a second facet that reuses two corners adds one vertex, the
    // fourth.
    const struct
    {
        const char* name;
        const char* fileName;
        std::string bytes;
        Vertices vertices;
        Triangles triangles;
    } cases[] = {
        {"obj pentagon fan", "p.obj", pentagonObj + "f 1 2 3 4 5\n", pentagon, pentagonFan},
        {"obj slash forms", "p.obj",
         pentagonObj + "vt 0 0\nvn 0 0 1\nf 1/1 2/1 3/1\nf 1//1 3//1 4//1\nf 1/1/1 4/1/1 5/1/1\n", pentagon,
         pentagonFan},
        {"obj negative indices count back from the vertices so far",
         "n.obj",
         "v 0 0 0\nv 1 0 0\nv 0 1 0\nf -3 -2 -1\nv 0 0 1\nf -4/1 -3//2 -1/1/3\n",
         {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}},
         {{{0, 1, 2}}, {{0, 1, 3}}}},
        {"obj w, colours, comments, groups, CRLF, continued lines and signs",
         "w.obj",
         "# comment\r\ng part\r\nv 0 0 0 1\r\nv +1 0 0 0.5 0.5 0.5\r\nv 0 1e0 -0 # end\r\n\r\n"
         "s 1\r\nf 1 \\\r\n 2 3 # a face\r\n",
         {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, -0.0}}},
         {{{0, 1, 2}}}},
        {"obj without faces", "e.obj", "# nothing\nv 0 0 0\n", {{{0, 0, 0}}}, {}},
        {"obj empty", "e.obj", "", {}, {}},
        {"off comments and blank lines anywhere",
         "c.off",
         "# made by hand\n\nOFF # header\n\n3 1 0 # counts\n0 0 0\n# between\n1 0 0\n\n0 1 0\n3 0 1 2 # face\n",
         triangle,
         {{{0, 1, 2}}}},
        {"coff colours on vertices and faces",
         "c.off",
         "COFF\n3 1 3\n0 0 0 255 0 0 255\n1 0 0 0 255 0 255\n0 1 0 0 0 255 255\n3 0 1 2 0.5 0.5 0.5 1\n",
         triangle,
         {{{0, 1, 2}}}},
        {"noff and cnoff normals",
         "n.off",
         "CNOFF\n3 1 0\n0 0 0 0 0 1 1 1 1\n1 0 0 0 0 1 1 1 1\n0 1 0 0 0 1 1 1 1\n3 0 1 2\n",
         triangle,
         {{{0, 1, 2}}}},
        {"off pentagon fan, counts on the header line", "p.off",
         "NOFF 5 1 5\n0 0 0 0 0 1\n2 0 0 0 0 1\n3 2 0 0 0 1\n1 3 0 0 0 1\n-1 2 0 0 0 1\n5 0 1 2 3 4\n", pentagon,
         pentagonFan},
        {"off without faces", "e.off", "OFF\n0 0 0\n", {}, {}},
        {"stl several solids, keywords in any case, any whitespace",
         "s.stl",
         "solid one\n" + facet +
             "endsolid one\nSOLID two\r\n\tFACET NORMAL 0 0 1 OUTER LOOP VERTEX 0 0 0\n"
             "VERTEX 0 1 0 vertex\n0\n0\n1 ENDLOOP ENDFACET ENDSOLID two",
         {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}},
         {{{0, 1, 2}}, {{0, 2, 3}}}},
        {"stl solid without a name, facet on its line",
         "s.stl",
         "solid facet normal 0 0 1 outer loop vertex 0 0 0 "
         "vertex 1 0 0 vertex 0 1 0 endloop endfacet endsolid",
         triangle,
         {{{0, 1, 2}}}},
        {"stl negative zero merges with zero",
         "z.stl",
         "solid\n" + facet +
             "facet normal 0 0 1 outer loop vertex -0 -0 -0 vertex 0 1 0 vertex 0 0 1 endloop "
             "endfacet\nendsolid\n",
         {{{0, 0, 0}}, {{1, 0, 0}}, {{0, 1, 0}}, {{0, 0, 1}}},
         {{{0, 1, 2}}, {{0, 2, 3}}}},
        {"stl ascii without facets", "e.stl", "solid empty\nendsolid empty\n", {}, {}},
        {"stl binary without triangles", "e.stl", QuorTest::BinaryStlBytes(TriangleMesh{}, "solid"), {}, {}},
    };
    // ReadBytes makes a new directory for each case, so rows may share a file name; the row's name
    // is what tells them apart in a failure message.
    for (const auto& c : cases) ExpectSameMesh(ReadBytes(c.fileName, c.bytes), c.vertices, c.triangles, c.name);
}

TEST(MeshFileFormats, NegativeZeroIsStoredAsZero)
{
    // The negative zero is in the first corner, so no earlier vertex with a positive zero exists
    // for it to merge with. What is stored must come from this corner itself, unlike in the
    // merging row above, where the positive zero comes first.
    const TriangleMesh mesh =
        ReadBytes("z.stl", "solid\nfacet normal 0 0 0 outer loop vertex -0 0 0 vertex 1 0 0 vertex 0 1 0 endloop "
                           "endfacet endsolid\n");
    ASSERT_EQ(mesh.vertices.size(), 3u);
    // An equality check would pass for either zero, so the sign bit is read directly.
    EXPECT_FALSE(std::signbit(mesh.vertices[0][0]));
}
