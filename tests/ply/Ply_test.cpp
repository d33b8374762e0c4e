// Mesh loading: one mesh in every encoding and type combination and in several layouts, the
// element rules, and the checks that keep bad faces out of the triangle list.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "lib/core/Messages.h"
#include "lib/ply/Ply.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using namespace Quor;
using QuorTest::PlyColumn;
using QuorTest::PlyEncoding;
using QuorTest::PlyWriter;
using QuorTest::TempDir;

namespace
{
    using Vertex = Point<double, 3>;
    using Triangle = SimplexIndex<2, int>;
    // Shared by the tests below. DOUBLE does not limit what they can load: files with float, int
    // and uchar coordinates go through this same factory, and their values must still arrive as
    // doubles.
    const VertexFactory::PositionFactory<double, 3> Factory(VertexFactory::DOUBLE);

    // A square pyramid with small integer corners, so that every coordinate type holds it.
    const std::vector<std::vector<double>> PyramidVertices = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}, {2, 1, 5}};
    // The first four faces join the base edges to the apex, vertex 4. The last two split the
    // square base along its diagonal from 0 to 2 and run the other way round, so that all six face
    // outwards.
    const std::vector<std::vector<double>> PyramidFaces = {{0, 1, 4}, {1, 2, 4}, {2, 3, 4},
                                                           {3, 0, 4}, {0, 2, 1}, {0, 3, 2}};

    // Switches that MeshFile reads to rearrange the file around the same mesh. None of them may
    // change the vertices or faces that come out.
    struct Layout
    {
        const char* name;
        bool extraProperties; // properties before, between and after x, y, z, and on the faces
        bool edgeBetween;     // an edge element between vertex and face
        // Puts the indices ahead of the vertices they refer to.
        bool facesFirst;
        bool zeroCounts; // elements of count 0, one of them without properties
    };
    // After the plain layout come four that turn on one switch each, then one with all of them.
    // Tests pick entries by position, Layouts[0] for plain and Layouts[5] for everything, so a new
    // entry belongs at the end, and the product that checks the number of loads must grow with it.
    const Layout Layouts[] = {
        {"plain", false, false, false, false},       {"extra properties", true, false, false, false},
        {"edge element", false, true, false, false}, {"faces first", false, false, true, false},
        {"zero counts", false, false, false, true},  {"everything", true, true, true, true}};

    // PLY type names as they go into the header. Callers fill them by position, as in {"double",
    // "int", "uint"}: coordinate, then list count, then index. An empty {} keeps the defaults.
    struct MeshTypes
    {
        std::string coordinate = "float";
        std::string count = "uchar";
        std::string index = "int";
    };

    // Builds the whole file as a string. Columns and rows are put together separately but under
    // the same layout switches, so a column added in one place needs its value at the same
    // position in the row.
    std::string MeshFile(PlyEncoding encoding, const MeshTypes& types, const Layout& layout,
                         const std::vector<std::vector<double>>& vertices,
                         const std::vector<std::vector<double>>& faces)
    {
        PlyWriter writer(encoding);
        writer.comment("test mesh");
        // The two elements are written by lambdas so that facesFirst can swap their order without
        // a second copy of the code.
        const auto addVertices = [&]
        {
            // With the extra properties the order is red, x, y, nx, z, tags. The coordinates are
            // then not adjacent, and the list at the end gives a row a length that can only be
            // known by reading its count.
            std::vector<PlyColumn> columns;
            if (layout.extraProperties) columns.push_back({"red", "uchar"});
            columns.push_back({"x", types.coordinate});
            columns.push_back({"y", types.coordinate});
            if (layout.extraProperties) columns.push_back({"nx", "float"});
            columns.push_back({"z", types.coordinate});
            if (layout.extraProperties) columns.push_back({"tags", "int", "uchar"});
            writer.element("vertex", columns);
            for (const auto& v : vertices)
                if (layout.extraProperties)
                    writer.row({{255}, {v[0]}, {v[1]}, {0.5}, {v[2]}, {1, 2}});
                else
                    writer.row({{v[0]}, {v[1]}, {v[2]}});
        };
        const auto addFaces = [&]
        {
            // A column with a third string is a list: the second string is the type of its items,
            // the third the type of its count. That is the reverse of the header's order,
            // "property list uchar int".
            std::vector<PlyColumn> columns = {{"vertex_indices", types.index, types.count}};
            // Inserted at the front so that the index list does not start the row. The quality
            // column after the list then sits at a place that depends on the number of indices.
            if (layout.extraProperties) columns.insert(columns.begin(), {"flags", "ushort"});
            if (layout.extraProperties) columns.push_back({"quality", "double"});
            writer.element("face", columns);
            for (const auto& f : faces)
                if (layout.extraProperties)
                    writer.row({{7}, f, {0.75}});
                else
                    writer.row({f});
        };
        // No row follows, so the element is declared with count 0 and has no data to step over,
        // although it has a list property.
        if (layout.zeroCounts) writer.element("material", {{"r", "uchar"}, {"names", "int", "uint"}});
        if (layout.facesFirst)
            addFaces();
        else
            addVertices();
        // In binary an edge row takes 4 + 4 + 1 = 9 bytes, so the reader has to pass exactly 27
        // bytes to find the start of the next element.
        if (layout.edgeBetween)
            writer.element("edge", {{"vertex1", "int"}, {"vertex2", "int"}, {"crease", "uchar"}})
                .row({{0}, {1}, {1}})
                .row({{1}, {2}, {0}})
                .row({{3}, {4}, {1}});
        if (layout.zeroCounts) writer.element("nothing", {});
        if (layout.facesFirst)
            addVertices();
        else
            addFaces();
        return writer.str();
    }

    struct Loaded
    {
        std::vector<Vertex> vertices;
        std::vector<Triangle> triangles;
        int format = 0;
    };

    // Starts from empty lists on every call. Exceptions pass through to the caller, which the
    // error tests rely on.
    Loaded LoadTriangles(const std::string& path)
    {
        Loaded m;
        PLY::ReadTriangles(path, Factory, m.vertices, m.triangles, m.format);
        return m;
    }

    // The ASSERT on each size comes before the loop that indexes the list, so a short result ends
    // the check instead of being read past its end. ASSERT returns from this function only, which
    // therefore has to be void, and the calling test goes on.
    void ExpectMesh(const Loaded& m, const std::vector<std::vector<double>>& vertices,
                    const std::vector<std::vector<double>>& faces, const std::string& what)
    {
        ASSERT_EQ(m.vertices.size(), vertices.size()) << what;
        for (std::size_t i = 0; i < vertices.size(); i++)
            for (unsigned int d = 0; d < 3; d++) EXPECT_EQ(m.vertices[i][d], vertices[i][d]) << what << " vertex " << i;
        ASSERT_EQ(m.triangles.size(), faces.size()) << what;
        for (std::size_t k = 0; k < faces.size(); k++)
            for (unsigned int c = 0; c < 3; c++)
                EXPECT_EQ(m.triangles[k][c], int(faces[k][c])) << what << " face " << k;
    }

    std::string EncodingName(PlyEncoding e) { return QuorTest::PlyFormatWord(e); }

    // The first test walks this array and its formatCodes with one index, so the two must keep the
    // same order.
    const PlyEncoding Encodings[] = {PlyEncoding::Ascii, PlyEncoding::BinaryBigEndian, PlyEncoding::BinaryLittleEndian};
} // namespace

TEST(ReadTriangles, OneMeshInEveryEncodingTypeAndLayoutGivesTheSameLists)
{
    TempDir dir;
    const int formatCodes[] = {PLY_ASCII, PLY_BINARY_BE, PLY_BINARY_LE};
    int checked = 0;
    for (int e = 0; e < 3; e++)
        for (const char* coordinate : {"float", "double", "int", "uchar"})
            for (const char* count : {"uchar", "int", "uint"})
                for (const char* index : {"int", "uint"})
                    for (const Layout& layout : Layouts)
                    {
                        const std::string what = EncodingName(Encodings[e]) + " " + coordinate + " " + count + " " +
                                                 index + " " + layout.name;
                        const std::string path = dir.file("mesh.ply");
                        // Each combination overwrites the same file, so a load must take the
                        // format and types from the header it finds.
                        QuorTest::WriteFile(path, MeshFile(Encodings[e], {coordinate, count, index}, layout,
                                                           PyramidVertices, PyramidFaces));
                        const Loaded m = LoadTriangles(path);
                        EXPECT_EQ(m.format, formatCodes[e]) << what;
                        ExpectMesh(m, PyramidVertices, PyramidFaces, what);
                        checked++;
                    }
    // 3 encodings, 4 coordinate types, 3 count types, 2 index types and 6 layouts make 432 loads.
    // The count fails if a list in the loops shrinks unnoticed.
    EXPECT_EQ(checked, 3 * 4 * 3 * 2 * 6);
}

TEST(ReadTriangles, RealCoordinatesArriveAsTheFileStoresThem)
{
    // 0.1, 1e-3 and 3.3 have no exact float form, so they tell a float file from a double one. The
    // comparison treats -0.0 and 0.0 as equal, so the sign of that zero is not checked.
    const std::vector<std::vector<double>> exact = {{0.1, -2.75, 1e-3}, {1e6, 3.3, -0.0}, {7, 8, 9}};
    TempDir dir;
    for (PlyEncoding encoding : Encodings)
        for (const char* type : {"float", "float32", "double", "float64"})
        {
            const std::string path = dir.file("real.ply");
            QuorTest::WriteFile(path, MeshFile(encoding, {type, "uchar", "int"}, Layouts[0], exact, {{0, 1, 2}}));
            const bool single = std::string(type) == "float" || std::string(type) == "float32";
            // A float file keeps only the nearest float, so the expected value takes the same
            // path: 0.1 becomes about 0.10000000149 when widened again. For double files the
            // values must come back unchanged.
            std::vector<std::vector<double>> expected = exact;
            if (single)
                for (auto& v : expected)
                    for (double& c : v) c = double(float(c));
            ExpectMesh(LoadTriangles(path), expected, {{0, 1, 2}}, EncodingName(encoding) + " " + type);
        }
}

TEST(ReadTriangles, AMissingCoordinateStaysZero)
{
    TempDir dir;
    PlyWriter writer(PlyEncoding::BinaryLittleEndian);
    // The columns stand in the order y, x, so the row 1, 2 must become x = 2, y = 1. With no z
    // column, the third coordinate has to be 0 rather than whatever the memory held.
    writer.element("vertex", {{"y", "float"}, {"x", "float"}}).row({{1}, {2}}).row({{3}, {4}}).row({{5}, {6}});
    writer.element("face", {{"vertex_indices", "int", "uchar"}}).row({{2, 1, 0}});
    writer.write(dir.file("xy.ply"));
    ExpectMesh(LoadTriangles(dir.file("xy.ply")), {{2, 1, 0}, {4, 3, 0}, {6, 5, 0}}, {{2, 1, 0}}, "x and y only");
}

TEST(ReadTriangles, ElementNamesAreComparedExactly)
{
    TempDir dir;
    // The loop puts the two opening header lines before each text. In the first case the indices
    // 0, 1 and 2 refer to no loaded vertex, yet nothing is thrown, because an element that is read
    // past is not checked as faces.
    const struct
    {
        const char* text;
        std::size_t vertices;
        std::size_t triangles;
    } cases[] = {
        // "Vertex" and "faces" are read past like any other element.
        {"element Vertex 3\nproperty float x\nelement faces 1\nproperty list uchar int vertex_indices\n"
         "end_header\n1\n2\n3\n3 0 1 2\n",
         0, 0},
        {"element vertex 3\nproperty float x\nend_header\n1\n2\n3\n", 3, 0},
        {"element vertex 3\nproperty float x\nelement face 0\nproperty list uchar int vertex_indices\n"
         "end_header\n1\n2\n3\n",
         3, 0},
        {"element vertex 0\nproperty float x\nelement face 0\nproperty list uchar int vertex_indices\nend_header\n", 0,
         0},
        // An element of count 0 is skipped even without properties.
        {"element vertex 3\nproperty float x\nelement thing 0\nelement face 1\n"
         "property list uchar int vertex_indices\nend_header\n1\n2\n3\n3 0 1 2\n",
         3, 1},
    };
    for (const auto& c : cases)
    {
        QuorTest::WriteFile(dir.file("names.ply"), std::string("ply\nformat ascii 1.0\n") + c.text);
        const Loaded m = LoadTriangles(dir.file("names.ply"));
        EXPECT_EQ(m.vertices.size(), c.vertices) << c.text;
        EXPECT_EQ(m.triangles.size(), c.triangles) << c.text;
    }
}

TEST(ReadTriangles, ThrowsForFilesThatCannotBeReadNamingThemAsGiven)
{
    TempDir dir;
    // The case below asks for "bad" without the extension while only bad.ply exists. The header
    // also lacks its format line, so trying the name with ".ply" added would not give a mesh
    // either.
    QuorTest::WriteFile(dir.file("bad.ply"), "ply\nelement vertex 1\nend_header\n");
    // The element "thing" has two instances but no properties, which is an error. With count 0 the
    // same element is skipped, as the test above shows.
    QuorTest::WriteFile(dir.file("bare.ply"),
                        "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nelement thing 2\nend_header\n1\n");
    const struct
    {
        std::string path;
        std::string message;
    } cases[] = {
        {dir.file("nosuch"), "could not create read ply file: " + dir.file("nosuch")},
        {dir.file("bad"), "could not create read ply file: " + dir.file("bad")},
        {dir.file("bare.ply"), "could not get element description for: thing"},
    };
    for (const auto& c : cases)
    {
        try
        {
            LoadTriangles(c.path);
            // Reached only if the load returned normally. An exception of another type is not
            // caught here and fails the test by itself.
            ADD_FAILURE() << c.path << " was read";
        }
        catch (const Exception& e)
        {
            const std::string what = e.what();
            // Searching backwards from position 0 can match only at the very start, so this is a
            // test for a prefix. It stops before the line number, which may change with any edit
            // of Ply.cpp.
            EXPECT_EQ(what.rfind("[EXCEPTION] Ply.cpp (Line ", 0), 0u) << what;
            // The load began in ReadTriangles, but the error must name ReadPolygons, where it is
            // thrown. The 12 spaces are the width of "[EXCEPTION] ".
            EXPECT_NE(what.find("\n            PLY::ReadPolygons\n"), std::string::npos) << what;
            // The message ends with the name: no ".ply" added after it.
            EXPECT_EQ(what.substr(what.size() - c.message.size()), c.message) << what;
        }
    }
}

TEST(ReadTriangles, ListsAreResizedNotCleared)
{
    TempDir dir;
    QuorTest::WriteFile(dir.file("m.ply"), MeshFile(PlyEncoding::Ascii, {}, Layouts[0], PyramidVertices, PyramidFaces));
    Loaded m;
    // Ten vertices have to shrink to 5 and one triangle has to grow to 6. The 9s and 7s do not
    // occur in the pyramid, so any old entry left in the lists would show.
    m.vertices.assign(10, Vertex{{9, 9, 9}});
    m.triangles.assign(1, Triangle{{7, 7, 7}});
    PLY::ReadTriangles(dir.file("m.ply"), Factory, m.vertices, m.triangles, m.format);
    ExpectMesh(m, PyramidVertices, PyramidFaces, "pre-filled lists");
}

TEST(ReadPolygons, KeepsEveryFacesIndicesInFileOrder)
{
    TempDir dir;
    // A quad, a triangle, an empty face and a pentagon. The empty one must stay as an empty list
    // at position 2; dropping it would shift the face after it.
    const std::vector<std::vector<double>> faces = {{0, 1, 2, 3}, {4, 1, 0}, {}, {2, 3, 4, 0, 1}};
    for (PlyEncoding encoding : Encodings)
    {
        // Layouts[5] puts the faces first and surrounds the list with other properties, so lists
        // of changing length have to be stepped through correctly to reach the vertices.
        QuorTest::WriteFile(dir.file("p.ply"),
                            MeshFile(encoding, {"double", "int", "uint"}, Layouts[5], PyramidVertices, faces));
        std::vector<Vertex> vertices;
        std::vector<std::vector<int>> polygons;
        int format = 0;
        PLY::ReadPolygons(dir.file("p.ply"), Factory, vertices, polygons, format);
        EXPECT_EQ(vertices.size(), 5u);
        ASSERT_EQ(polygons.size(), faces.size());
        for (std::size_t k = 0; k < faces.size(); k++)
            EXPECT_EQ(polygons[k], std::vector<int>(faces[k].begin(), faces[k].end())) << k;
    }
}

TEST(ReadTriangles, TheStanfordBunnyLoads)
{
    const Loaded m = LoadTriangles(std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply");
    EXPECT_EQ(m.format, PLY_BINARY_LE);
    // The sizes are asserted because the checks below index the last entries, 1838 = 1839 - 1 and
    // 3673 = 3674 - 1.
    ASSERT_EQ(m.vertices.size(), 1839u);
    ASSERT_EQ(m.triangles.size(), 3674u);
    // First and last entries of the source data, stored as floats.
    EXPECT_EQ(m.vertices[0][0], double(1.301895f));
    // The f suffix rounds the decimal to float before it is widened, as the file did. The plain
    // double 0.122622 would not compare equal.
    EXPECT_EQ(m.vertices[0][1], double(0.122622f));
    EXPECT_EQ(m.vertices[0][2], double(2.550061f));
    EXPECT_EQ(m.vertices[1838][0], double(-2.505459f));
    EXPECT_EQ(m.vertices[1838][2], double(1.19295f));
    EXPECT_EQ(m.triangles[0][0], 2);
    EXPECT_EQ(m.triangles[0][1], 1661);
    EXPECT_EQ(m.triangles[0][2], 3);
    EXPECT_EQ(m.triangles[3673][0], 816);
    EXPECT_EQ(m.triangles[3673][1], 589);
    EXPECT_EQ(m.triangles[3673][2], 1838);
}

TEST(ReadTriangles, BadFacesThrowTheirMessage)
{
    // The header and the rows are kept in separate pieces because the rows must follow the order
    // in which a case declares its elements. Three vertices make 0 to 2 the valid indices.
    const std::string vertices = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string data = "0 0 0\n1 0 0\n0 1 0\n";
    const std::string face = "element face 1\nproperty list uchar int vertex_indices\n";
    const struct
    {
        const char* name;
        std::string text;
        // Searched for anywhere in the error text, so a pattern may give just the part that
        // matters. Parentheses that belong to the message are escaped.
        const char* regex;
    } cases[] = {
        {"quad", vertices + face + "end_header\n" + data + "4 0 1 2 0\n",
         "Ply.cpp \\(Line [0-9]+\\)\n +PLY::ReadTriangles\n +Polygon is not a triangle: 4 != 3"},
        {"empty face", vertices + face + "end_header\n" + data + "0\n", "Polygon is not a triangle: 0 != 3"},
        {"index too large", vertices + face + "end_header\n" + data + "3 0 1 3\n",
         "Vertex index out of range in face 0: 3 \\(vertex count 3\\)"},
        {"negative index", vertices + face + "end_header\n" + data + "3 0 -1 2\n",
         "Vertex index out of range in face 0: -1"},
        {"faces without vertices", face + "end_header\n3 0 1 2\n",
         "Vertex index out of range in face 0: 0 \\(vertex count 0\\)"},
        {"faces before vertices, index too large",
         "element face 2\nproperty list uchar int vertex_indices\n" + vertices + "end_header\n3 0 1 2\n3 2 1 5\n" +
             data,
         "Vertex index out of range in face 1: 5"},
        {"indices under another name",
         vertices + "element face 1\nproperty list uchar int vertex_index\nend_header\n" + data + "3 0 1 2\n",
         "PLY::ReadPolygons\n +No list property vertex_indices in element: face"},
        {"indices as a scalar", vertices + "element face 1\nproperty int vertex_indices\nend_header\n" + data + "2\n",
         "No list property vertex_indices in element: face"},
        {"coordinate as a list", "element vertex 1\nproperty list uchar float x\nend_header\n1 2.5\n",
         "store_item\n +Bad type: 0"},
        {"negative count",
         vertices + "element face 1\nproperty list int int vertex_indices\nend_header\n" + data + "-3 0 1 2\n",
         "Negative list count -3 in property 'vertex_indices'"},
        {"too many faces",
         vertices + "element face 1000\nproperty list uchar int vertex_indices\nend_header\n" + data + "3 0 1 2\n",
         "Element 'face' declares 1000 instances"},
    };
    // Among the cases, index 3 is the smallest that three vertices do not allow. With the faces
    // first, face 0 passes and face 1 is reported, so the check has to use the vertex count that
    // comes later in the file. The case with 1000 faces has far fewer bytes than that, and the
    // error must be about the declared count.
    TempDir dir;
    for (const auto& c : cases)
    {
        const std::string path = dir.file("mesh-error.ply");
        QuorTest::WriteFile(path, "ply\nformat ascii 1.0\n" + c.text);
        EXPECT_PRED2(QuorTest::MatchesRegex, QuorTest::ErrorOutput([&] { LoadTriangles(path); }), c.regex) << c.name;
    }
}

TEST(ReadPolygons, AnIndexOutsideTheVertexListIsAnError)
{
    TempDir dir;
    const std::string path = dir.file("polygon-error.ply");
    // With one vertex only index 0 is valid. The bad index comes last in the face, so every corner
    // has to be checked, and the repeated zeros before it must not be taken for an error.
    QuorTest::WriteFile(path, "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\n"
                              "element face 1\nproperty list uchar int vertex_indices\n"
                              "end_header\n0\n4 0 0 0 1\n");
    // Runs inside ErrorOutput, which takes something to call. It holds path by reference, so it
    // must not outlive this test.
    const auto read = [&path]
    {
        std::vector<Vertex> vertices;
        std::vector<std::vector<int>> polygons;
        int format = 0;
        PLY::ReadPolygons(path, Factory, vertices, polygons, format);
    };
    EXPECT_PRED2(QuorTest::MatchesRegex, QuorTest::ErrorOutput(read),
                 "PLY::ReadPolygons\n +Vertex index out of range in face 0: 1 \\(vertex count 1\\)");
}
