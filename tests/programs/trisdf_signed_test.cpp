// trisdf --signed end to end: the magnitudes are those of the unsigned run bit for bit, the sign is
// negative exactly where a brute-force generalized winding number at the voxel centre has
// |w| >= 1/2, voxels at distance 0 hold +0, and the run reports how far the mesh is from closed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/ply/Ply.h"
#include "tests/support/GridFileReader.h"
#include "tests/support/PlyWriter.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"
#include "tests/support/ThrownErrors.h"

using namespace QuorTest;

namespace
{
    using Vec = Quor::Point<double, 3>;
    using Tri = Quor::SimplexIndex<2, int>;

    const std::string Bunny = std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply";
    // The warning's text up to its counts, so that one search finds it whatever numbers a mesh
    // gives.
    const char* const NotClosed = "Mesh is not closed (";

    // Triangles hold indices into vertices. The order of a triangle's three corners decides which
    // way it faces, and with that the sign of its solid angle in Winding.
    struct Mesh
    {
        std::vector<Vec> vertices;
        std::vector<Tri> triangles;
    };

    Vec V(double x, double y, double z) { return Vec{{x, y, z}}; }
    Tri T(int a, int b, int c)
    {
        Tri t;
        t[0] = a;
        t[1] = b;
        t[2] = c;
        return t;
    }

    // A box with its corners numbered x + 2y + 4z, every face two triangles facing out.
    void AddBox(Mesh& mesh, const Vec& lo, const Vec& hi)
    {
        // Taken before the corners are pushed, so a box added to a mesh that already has vertices
        // refers to its own: for the second of two boxes base is 8 and its triangles use corners 8
        // to 15.
        const int base = static_cast<int>(mesh.vertices.size());
        // The bits of c choose the low or high end of each axis: c = 5, binary 101, gives the
        // corner at high x, low y and high z.
        for (int c = 0; c < 8; c++)
            mesh.vertices.push_back(V(c & 1 ? hi[0] : lo[0], c & 2 ? hi[1] : lo[1], c & 4 ? hi[2] : lo[2]));
        // The first two triangles must stay the side at low z, because OpenBox removes them by
        // position. The facing can be checked by hand: T(0, 2, 3) has edges along +y and along
        // +x+y, and their cross product points to -z, out of the box.
        for (const Tri& t : {T(0, 2, 3), T(0, 3, 1), T(4, 5, 7), T(4, 7, 6), T(0, 1, 5), T(0, 5, 4), T(2, 6, 7),
                             T(2, 7, 3), T(0, 4, 6), T(0, 6, 2), T(1, 3, 7), T(1, 7, 5)})
            mesh.triangles.push_back(T(base + t[0], base + t[1], base + t[2]));
    }

    // Sides that no voxel centre of the small grids below lies on.
    Mesh Box()
    {
        Mesh m;
        AddBox(m, V(0, 0, 0), V(1, 0.8, 0.9));
        return m;
    }

    Mesh FlippedBox()
    {
        Mesh m = Box();
        // Swapping two corners turns a triangle round. With every triangle turned, the two at each
        // edge still run along it in opposite directions, so the misoriented count stays 0 while
        // the winding number changes sign.
        for (Tri& t : m.triangles) std::swap(t[1], t[2]);
        return m;
    }

    Mesh OpenBox()
    {
        Mesh m = Box();
        // Both halves of the side go, so its diagonal disappears and just the four rim edges are
        // left with one triangle each: 4 boundary edges.
        m.triangles.erase(m.triangles.begin(), m.triangles.begin() + 2); // the side z = 0
        return m;
    }

    Mesh OverlappingBoxes()
    {
        Mesh m;
        AddBox(m, V(0, 0, 0), V(1, 0.8, 0.9));
        // The boxes share space but no vertices, so each stays closed by itself and the edge
        // counts are 0. Where they overlap, from (0.37, 0.29, 0.31) to (1, 0.8, 0.9), w is 2,
        // which still counts as inside.
        AddBox(m, V(0.37, 0.29, 0.31), V(1.43, 1.17, 1.21));
        return m;
    }

    Mesh DoubledBox()
    {
        Mesh m = Box();
        // The copy is needed because a vector may not insert a range of its own elements: growing
        // it would invalidate the iterators being read. Each of the box's 18 edges, 12 sides and 6
        // diagonals, then has four triangles, hence 18 non-manifold edges.
        const std::vector<Tri> once = m.triangles;
        m.triangles.insert(m.triangles.end(), once.begin(), once.end());
        return m;
    }

    // A flat square of 4 x 4 cells in the plane z = 0, which the fit puts between two layers of
    // voxel centres.
    Mesh Sheet()
    {
        Mesh m;
        const int n = 4;
        for (int j = 0; j <= n; j++)
            for (int i = 0; i <= n; i++) m.vertices.push_back(V(i / double(n), j / double(n), 0));
        for (int j = 0; j < n; j++)
            for (int i = 0; i < n; i++)
            {
                // The cell's lowest corner. A row holds n + 1 vertices, so v + n + 1 lies straight
                // above v and v + n + 2 diagonally across: cell i = 2, j = 1 has v = 7 and the
                // corners 7, 8, 13 and 12.
                const int v = j * (n + 1) + i;
                m.triangles.push_back(T(v, v + 1, v + n + 2));
                m.triangles.push_back(T(v, v + n + 2, v + n + 1));
            }
        return m;
    }

    Mesh LoadBunny()
    {
        Mesh m;
        int format = 0;
        PLY::ReadTriangles(Bunny, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), m.vertices,
                           m.triangles, format);
        return m;
    }

    void WritePly(const Mesh& mesh, const std::string& path)
    {
        // Binary doubles carry the coordinates over without rounding, so trisdf starts from the
        // same numbers that InUnitCube uses for the expected signs.
        PlyWriter writer(PlyEncoding::BinaryLittleEndian);
        writer.element("vertex", {{"x", "double"}, {"y", "double"}, {"z", "double"}});
        for (const Vec& v : mesh.vertices) writer.row({{v[0]}, {v[1]}, {v[2]}});
        writer.element("face", {{"vertex_indices", "int", "uchar"}});
        for (const Tri& t : mesh.triangles) writer.row({{double(t[0]), double(t[1]), double(t[2])}});
        writer.write(path);
    }

    double Dot(const Vec& a, const Vec& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
    Vec Cross(const Vec& a, const Vec& b)
    {
        return V(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
    }

    // The mesh fitted into the unit cube as trisdf describes it: the bounding box's centre to the
    // cube's centre, its longest side 1 / scale long.
    std::vector<Vec> InUnitCube(const Mesh& mesh, double scale)
    {
        // Starting from the first vertex means the mesh must have at least one.
        Vec lo = mesh.vertices[0], hi = mesh.vertices[0];
        for (const Vec& v : mesh.vertices)
            for (int k = 0; k < 3; k++)
            {
                lo[k] = std::min(lo[k], v[k]);
                hi[k] = std::max(hi[k], v[k]);
            }
        // One extent serves all three axes, so the fit keeps angles and with them the winding
        // numbers. Taking the longest side also keeps the divisor above zero for the sheet, whose
        // z side is 0.
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        std::vector<Vec> out;
        for (const Vec& v : mesh.vertices)
        {
            Vec p;
            // For Box with scale 2 the x side from 0 to 1 becomes (0 - 0.5) / 2 + 0.5 = 0.25 to
            // 0.75, and the y side from 0 to 0.8 becomes 0.3 to 0.7.
            for (int k = 0; k < 3; k++) p[k] = (v[k] - (lo[k] + hi[k]) / 2) / (extent * scale) + 0.5;
            out.push_back(p);
        }
        return out;
    }

    // The winding number at q: the triangles' solid angles (Van Oosterom and Strackee) over 4 pi.
    double Winding(const std::vector<Vec>& points, const std::vector<Tri>& triangles, const Vec& q)
    {
        double sum = 0;
        for (const Tri& t : triangles)
        {
            const Vec a = points[t[0]] - q, b = points[t[1]] - q, c = points[t[2]] - q;
            const double la = std::sqrt(Dot(a, a)), lb = std::sqrt(Dot(b, b)), lc = std::sqrt(Dot(c, c));
            const double det = Dot(a, Cross(b, c));
            const double den = la * lb * lc + Dot(a, b) * lc + Dot(a, c) * lb + Dot(b, c) * la;
            // The quotient det / den is the tangent of half the solid angle. den turns negative
            // once the angle passes pi, so atan2 is needed to keep the right quadrant. A triangle
            // facing away from q adds a positive angle, so a closed mesh facing outward sums to 4
            // pi inside, which makes w = 1.
            sum += 2 * std::atan2(det, den);
        }
        return sum / (4 * M_PI);
    }

    std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::istringstream stream(text);
        // A newline at the end of the text adds no empty line, so the last element is the last
        // line printed. The tests that look at lines.back() depend on it.
        for (std::string line; std::getline(stream, line);) lines.push_back(line);
        return lines;
    }

    std::uint32_t Bits(float f)
    {
        std::uint32_t b;
        // Comparing bits tells +0 from -0 and shows a difference in the last place, which
        // comparing floats would partly hide. memcpy reads the representation without breaking the
        // aliasing rules.
        std::memcpy(&b, &f, sizeof b);
        return b;
    }

    struct Run
    {
        ProgramResult result;
        GridFile grid;
    };

    Run Trisdf(const std::string& in, const std::string& out, std::vector<std::string> options)
    {
        std::vector<std::string> args = {"--in", in, "--out", out};
        args.insert(args.end(), options.begin(), options.end());
        Run run;
        run.result = RunProgram("trisdf", args);
        EXPECT_FALSE(run.result.signaled);
        // EXPECT is used because ASSERT can't return from a function that has a result; a failed
        // run is recorded and the caller goes on.
        EXPECT_EQ(run.result.exitStatus, 0) << run.result.err;
        // Read only after success, since callers reuse output names and an earlier run's grid
        // could otherwise be taken for this one's.
        if (run.result.exitStatus == 0) run.grid = ReadGridFile(out);
        return run;
    }

    struct Expected
    {
        // Compared with the whole second line of the output, so the wording and all three counts
        // have to match.
        const char* closure; // the closure line
        bool warned;         // whether the warning that the mesh is not closed is printed
    };

    // Checks the signed runs of `mesh` at `depth` on both paths and a few thread counts against the
    // unsigned run and the brute-force winding number; `insideCount` gets the count of voxels inside.
    void CheckSigned(const Mesh& mesh, int depth, const Expected& expected, const char* name, std::size_t& insideCount)
    {
        TempDir dir;
        const std::string ply = dir.file("mesh.ply");
        WritePly(mesh, ply);
        // The scale must equal the one trisdf uses by default, because the runs below pass no
        // --scale. With another value the expected centres would fall elsewhere in the mesh.
        const std::vector<Vec> points = InUnitCube(mesh, 2.0);
        const unsigned int n = 1u << depth;
        // |w| - 1/2 at every voxel centre, x fastest.
        std::vector<double> margin(std::size_t(n) * n * n);
        // i advances with the innermost loop, so a voxel's index is x + n * (y + n * z), the order
        // in which the samples are compared below. The sum over all triangles is slow, so it is
        // done once here for the nine signed runs.
        for (unsigned int z = 0, i = 0; z < n; z++)
            for (unsigned int y = 0; y < n; y++)
                for (unsigned int x = 0; x < n; x++, i++)
                {
                    const Vec q = V((x + 0.5) / n, (y + 0.5) / n, (z + 0.5) / n);
                    // The absolute value makes the facing of the mesh irrelevant: w = -1 and w = 1
                    // both give 0.5. A margin of zero or more means inside.
                    margin[i] = std::fabs(Winding(points, mesh.triangles, q)) - 0.5;
                }

        insideCount = 0;
        // A radius of -1 takes the exact path, 0 and 2 take the banded one. Each radius gets its
        // own unsigned run, since the magnitudes depend on it.
        for (const char* radius : {"-1", "0", "2"})
        {
            const std::string d = std::to_string(depth);
            const Run plain = Trisdf(ply, dir.file("plain.grid"), {"--depth", d, "--radius", radius});
            // The unsigned run must stay silent even for the open meshes: the closure check
            // belongs to --signed.
            EXPECT_EQ(plain.result.err, "") << name;
            EXPECT_EQ(plain.result.out.find("Boundary / non-manifold"), std::string::npos) << name;
            // Holds the bytes of the first thread count's file for this radius; the later thread
            // counts have to reproduce them exactly.
            std::string first;
            for (const char* threads : {"1", "3", "8"})
            {
                const Run run = Trisdf(ply, dir.file("signed.grid"),
                                       {"--depth", d, "--radius", radius, "--signed", "--threads", threads});
                const std::vector<std::string> lines = Lines(run.result.out);
                // Needed before lines[1] is read. A failed ASSERT leaves just this function, so
                // the calling test goes on with the count reached so far.
                ASSERT_GE(lines.size(), 2u) << name;
                EXPECT_EQ(lines[1], expected.closure) << name;
                EXPECT_EQ(run.result.err.find(NotClosed) != std::string::npos, expected.warned) << name << ":\n"
                                                                                                << run.result.err;
                const std::string bytes = ReadFile(dir.file("signed.grid"));
                if (first.empty())
                    first = bytes;
                else
                    EXPECT_TRUE(bytes == first) << name << " radius " << radius << " threads " << threads;

                // The loop below runs to margin.size() and indexes both grids, so all three sizes
                // must agree first.
                ASSERT_EQ(run.grid.samples.size(), plain.grid.samples.size()) << name;
                ASSERT_EQ(run.grid.samples.size(), margin.size()) << name;
                EXPECT_EQ(run.grid.headerText, plain.grid.headerText) << name;
                std::size_t inside = 0, ties = 0;
                for (std::size_t i = 0; i < margin.size(); i++)
                {
                    const float s = run.grid.samples[i], u = plain.grid.samples[i];
                    ASSERT_EQ(Bits(std::fabs(s)), Bits(u)) << name << " radius " << radius << " voxel " << i;
                    // This comes before the sign check because a voxel at distance 0 may have its
                    // centre inside the mesh and still carries no sign. A -0 would equal 0 as a
                    // float, so the bits are compared.
                    if (u == 0)
                    {
                        ASSERT_EQ(Bits(s), 0u) << name << " voxel " << i; // +0
                        continue;
                    }
                    // A centre within rounding of the threshold may go either way.
                    if (std::fabs(margin[i]) < 1e-9)
                    {
                        ties++;
                        continue;
                    }
                    // The threshold itself belongs to the inside, as in |w| >= 1/2.
                    ASSERT_EQ(std::signbit(s), margin[i] >= 0)
                        << name << " radius " << radius << " voxel " << i << " |w| - 1/2 = " << margin[i];
                    inside += std::signbit(s) ? 1 : 0;
                }
                // Keeps the tolerance above from quietly leaving voxels out: for these meshes no
                // centre may come that close to the threshold.
                EXPECT_EQ(ties, 0u) << name;
                // The largest count over the runs is kept, because the exact path gives 0 to the
                // voxels the surface passes through and so counts fewer inside. For the sheet a
                // maximum of 0 then means that no run found any.
                insideCount = std::max(insideCount, inside);
            }
        }
    }
} // namespace

TEST(TrisdfSigned, SignsFollowTheWindingNumberOnClosedOpenAndMessyMeshes)
{
    const struct
    {
        const char* name;
        std::function<Mesh()> mesh;
        Expected expected;
        // Both bounds are inclusive, and SIZE_MAX stands for no upper limit. The sheet needs 0 on
        // both sides: from a point off its plane a flat sheet covers less than half the sphere, so
        // |w| stays below 1/2.
        std::size_t minInside, maxInside; // voxels inside, of the 16^3
    } cases[] = {
        {"closed box", Box, {"Boundary / non-manifold / misoriented edges: 0 / 0 / 0", false}, 101, SIZE_MAX},
        // Every triangle faces inward: w = -1 inside, and |w| >= 1/2 still.
        {"inside-out box",
         FlippedBox,
         {"Boundary / non-manifold / misoriented edges: 0 / 0 / 0", false},
         101,
         SIZE_MAX},
        // Seen from its centre the missing side takes a sixth of the sphere: w = 5/6 there.
        {"box without a side", OpenBox, {"Boundary / non-manifold / misoriented edges: 4 / 0 / 0", true}, 51, SIZE_MAX},
        {"overlapping boxes",
         OverlappingBoxes,
         {"Boundary / non-manifold / misoriented edges: 0 / 0 / 0", false},
         101,
         SIZE_MAX},
        // Duplicated triangles wind twice and stay inside.
        {"doubled box", DoubledBox, {"Boundary / non-manifold / misoriented edges: 0 / 18 / 0", true}, 101, SIZE_MAX},
        {"flat sheet", Sheet, {"Boundary / non-manifold / misoriented edges: 16 / 0 / 0", true}, 0, 0},
        {"bunny", LoadBunny, {"Boundary / non-manifold / misoriented edges: 0 / 0 / 0", false}, 21, SIZE_MAX},
    };
    for (const auto& c : cases)
    {
        std::size_t inside = 0;
        // Depth 4 gives the 16 voxels a side that the bounds assume. The closed box, for one,
        // holds 8 x 6 x 8 = 384 voxel centres, well above its minimum of 101.
        CheckSigned(c.mesh(), 4, c.expected, c.name, inside);
        EXPECT_GE(inside, c.minInside) << c.name;
        EXPECT_LE(inside, c.maxInside) << c.name;
    }
}

TEST(TrisdfSigned, TheWarningAndTheVerboseLines)
{
    TempDir dir;
    WritePly(Sheet(), dir.file("sheet.ply"));
    const ProgramResult run =
        RunProgram("trisdf", {"--in", dir.file("sheet.ply"), "--depth", "4", "--signed", "--verbose"});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    // The pattern covers the whole error output, so a second message would fail it. Just the
    // source line number is left open.
    EXPECT_TRUE(MatchesRegex(run.err, "^\\[WARNING\\] MeshClosure\\.cpp \\(Line [0-9]+\\)\n"
                                      " {10}Quor::WarnIfNotClosed\n"
                                      " {10}Mesh is not closed \\(16 boundary, 0 non-manifold, 0 misoriented edges\\): "
                                      "the sign follows the generalized winding number\n$"))
        << run.err;
    const std::vector<std::string> lines = Lines(run.out);
    // Four lines keep the two at the front and the two at the back from being the same ones.
    ASSERT_GE(lines.size(), 4u);
    // The sheet has 5 x 5 vertices and 4 x 4 cells of two triangles. Its rim has four sides of 4
    // edges, the 16 boundary edges of the next line.
    EXPECT_EQ(lines[0], "Vertices / Triangles: 25 / 32");
    EXPECT_EQ(lines[1], "Boundary / non-manifold / misoriented edges: 16 / 0 / 0");
    // The classification is the last stage, its count right after it.
    const std::string& stage = lines[lines.size() - 2];
    // rfind with position 0 can match at the very start alone, so this tests for a prefix.
    EXPECT_EQ(stage.rfind("Classified inside voxels: ", 0), 0u) << stage;
    EXPECT_EQ(stage.substr(stage.size() - 3), "(s)") << stage;
    const std::string& uncertain = lines.back();
    // An ASSERT, because the number is parsed from character 16 on, the length of this prefix, and
    // stoll throws if no digits are there.
    ASSERT_EQ(uncertain.rfind("Uncertain sign: ", 0), 0u) << uncertain;
    // Next to the sheet w comes close to 1/2.
    EXPECT_GT(std::stoll(uncertain.substr(16)), 0) << uncertain;

    // A closed mesh: no warning, and no uncertain voxel.
    WritePly(Box(), dir.file("box.ply"));
    const ProgramResult box =
        RunProgram("trisdf", {"--in", dir.file("box.ply"), "--depth", "4", "--signed", "--verbose"});
    EXPECT_EQ(box.exitStatus, 0) << box.err;
    EXPECT_EQ(box.err, "");
    EXPECT_EQ(Lines(box.out).back(), "Uncertain sign: 0");
    // Without --verbose neither line is printed; without --signed none of the three.
    const ProgramResult quiet = RunProgram("trisdf", {"--in", dir.file("box.ply"), "--depth", "4", "--signed"});
    // Comparing the whole output shows that the closure line comes with --signed alone, and that
    // the timing and the uncertain count need --verbose.
    EXPECT_EQ(quiet.out, "Vertices / Triangles: 8 / 12\nBoundary / non-manifold / misoriented edges: 0 / 0 / 0\n");
    const ProgramResult plain = RunProgram("trisdf", {"--in", dir.file("box.ply"), "--depth", "4", "--verbose"});
    EXPECT_EQ(plain.out.find("Classified"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("Uncertain"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("Boundary"), std::string::npos) << plain.out;
}

TEST(TrisdfSigned, BadInputEndsWithStatusOneAndAMessage)
{
    TempDir dir;
    WritePly(Box(), dir.file("box.ply"));
    const std::string header = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                               "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n";
    // The face row starts with its corner count, 3. Its last index, 7, is past the three vertices
    // 0 to 2.
    QuorTest::WriteFile(dir.file("index.ply"), header + "0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n");
    // The header is well formed but announces no vertices, so there is nothing to fit into the
    // cube.
    QuorTest::WriteFile(dir.file("empty.ply"), "ply\nformat ascii 1.0\nelement vertex 0\nproperty float x\n"
                                               "property float y\nproperty float z\nelement face 0\n"
                                               "property list uchar int vertex_indices\nend_header\n");
    // Each message is searched for as a part of the error output. "hread" leaves out the first
    // letter so that a capital or a small t both match.
    const struct
    {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--in", dir.file("missing.ply")}, "could not create read ply file: "},
        {{"--in", dir.file("index.ply")}, "Vertex index out of range in face 0: 7"},
        {{"--in", dir.file("empty.ply")}, "Empty simplicial complex"},
        {{"--in", dir.file("box.ply"), "--depth", "-1"}, "Depth out of range: -1"},
        {{"--in", dir.file("box.ply"), "--scale", "0"}, "Scale must be positive: 0"},
        {{"--in", dir.file("box.ply"), "--threads", "0"}, "hread"},
    };
    for (const auto& c : cases)
    {
        std::vector<std::string> args = c.args;
        args.push_back("--signed");
        const ProgramResult run = RunProgram("trisdf", args);
        // Separates a refusal from a crash: the program must end by itself, with status 1 and a
        // message.
        EXPECT_FALSE(run.signaled) << c.message;
        EXPECT_EQ(run.exitStatus, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.message << ": " << run.err;
        // Refused settings are refused before the mesh's edges are looked at.
        EXPECT_EQ(run.out.find("Boundary"), std::string::npos) << c.message << ": " << run.out;
    }
}
