// The closure counts of a mesh's edges: closed, open, flipped, duplicated and flat meshes, and the
// same counts for any thread count as a plain map of the edges gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/mesh/MeshClosure.h"
#include "tests/support/ThrownErrors.h"

using Quor::GetMeshClosure;
using Quor::MeshClosure;
using Tri = Quor::SimplexIndex<2, int>;

namespace
{
    Tri T(int a, int b, int c)
    {
        Tri t;
        t[0] = a;
        t[1] = b;
        t[2] = c;
        return t;
    }

    // The unit cube's corners numbered x + 2y + 4z, every face split into two triangles facing out.
    std::vector<Tri> Cube()
    {
        return {T(0, 2, 3), T(0, 3, 1), T(4, 5, 7), T(4, 7, 6), T(0, 1, 5), T(0, 5, 4),
                T(2, 6, 7), T(2, 7, 3), T(0, 4, 6), T(0, 6, 2), T(1, 3, 7), T(1, 7, 5)};
    }

    Tri Flipped(const Tri& t) { return T(t[0], t[2], t[1]); }

    void ExpectCounts(const MeshClosure& c, std::uint64_t boundary, std::uint64_t nonManifold,
                      std::uint64_t misoriented)
    {
        EXPECT_EQ(c.boundaryEdges, boundary);
        EXPECT_EQ(c.nonManifoldEdges, nonManifold);
        EXPECT_EQ(c.misorientedEdges, misoriented);
        EXPECT_EQ(c.closed(), boundary == 0 && nonManifold == 0 && misoriented == 0);
    }

    // The counts from an ordered map of undirected edges to their uses in each direction.
    MeshClosure MapCounts(const std::vector<Tri>& triangles)
    {
        std::map<std::pair<int, int>, std::pair<int, int>> uses;
        for (const Tri& t : triangles)
            for (int k = 0; k < 3; k++)
            {
                const int a = t[k], b = t[(k + 1) % 3];
                if (a == b) continue;
                auto& u = uses[{std::min(a, b), std::max(a, b)}];
                (a < b ? u.first : u.second)++;
            }
        MeshClosure c;
        for (const auto& [edge, u] : uses)
        {
            const int total = u.first + u.second;
            if (total == 1) c.boundaryEdges++;
            if (total > 2) c.nonManifoldEdges++;
            if (total == 2 && u.first != 1) c.misorientedEdges++;
        }
        return c;
    }
} // namespace

TEST(MeshClosure, AClosedCubeHasNoOpenEdges)
{
    ExpectCounts(GetMeshClosure(Cube()), 0, 0, 0);
    // Turned inside out as a whole it is still closed and consistent.
    std::vector<Tri> inward = Cube();
    for (Tri& t : inward) t = Flipped(t);
    ExpectCounts(GetMeshClosure(inward), 0, 0, 0);
}

TEST(MeshClosure, ACubeWithoutAFaceHasTheFourEdgesOfItsHole)
{
    std::vector<Tri> open = Cube();
    open.erase(open.begin(), open.begin() + 2); // the face z = 0; its diagonal goes with it
    ExpectCounts(GetMeshClosure(open), 4, 0, 0);
    // Without one triangle only: the triangle's three edges.
    std::vector<Tri> missing = Cube();
    missing.erase(missing.begin());
    ExpectCounts(GetMeshClosure(missing), 3, 0, 0);
}

TEST(MeshClosure, FlippedTrianglesMisorientTheEdgesTheyShareWithTheRest)
{
    std::vector<Tri> one = Cube();
    one[0] = Flipped(one[0]);
    ExpectCounts(GetMeshClosure(one), 0, 0, 3);
    // A whole face flipped: its diagonal stays consistent, its four sides are misoriented.
    std::vector<Tri> face = Cube();
    face[0] = Flipped(face[0]);
    face[1] = Flipped(face[1]);
    ExpectCounts(GetMeshClosure(face), 0, 0, 4);
}

TEST(MeshClosure, DuplicatedTrianglesMakeNonManifoldEdges)
{
    std::vector<Tri> once = Cube();
    once.push_back(once[0]);
    ExpectCounts(GetMeshClosure(once), 0, 3, 0);
    // Every triangle twice: all 18 edges (12 sides, 6 diagonals) are used four times.
    std::vector<Tri> twice = Cube();
    const std::vector<Tri> cube = Cube();
    twice.insert(twice.end(), cube.begin(), cube.end());
    ExpectCounts(GetMeshClosure(twice), 0, 18, 0);
}

TEST(MeshClosure, AFlatSheetIsOpenAllAround)
{
    // n x n squares, two triangles each, consistently oriented: 4 n edges on the rim.
    const int n = 5;
    std::vector<Tri> sheet;
    for (int j = 0; j < n; j++)
        for (int i = 0; i < n; i++)
        {
            const int v = j * (n + 1) + i;
            sheet.push_back(T(v, v + 1, v + n + 2));
            sheet.push_back(T(v, v + n + 2, v + n + 1));
        }
    ExpectCounts(GetMeshClosure(sheet), 4 * n, 0, 0);
    ExpectCounts(GetMeshClosure({T(0, 1, 2)}), 3, 0, 0);
}

TEST(MeshClosure, DegenerateEdgesAreLeftOut)
{
    // (0, 0, 8) has the edges 0 -> 8 and 8 -> 0 besides the degenerate 0 -> 0: one edge used
    // twice, in opposite directions.
    std::vector<Tri> cube = Cube();
    cube.push_back(T(0, 0, 8));
    cube.push_back(T(9, 9, 9));
    ExpectCounts(GetMeshClosure(cube), 0, 0, 0);
    ExpectCounts(GetMeshClosure({}), 0, 0, 0);
}

TEST(MeshClosure, LargeSoupsGiveTheMapsCountsOnAnyThreadCount)
{
    // Random triangles over few vertices, so that edges repeat in every way, and over many, with
    // the largest index far from the others, so that the buckets are uneven.
    std::mt19937 random(7);
    const int workers = omp_get_max_threads();
    for (const int vertices : {60, 2000000000})
    {
        std::uniform_int_distribution<int> index(0, vertices - 1);
        std::vector<Tri> soup;
        for (int t = 0; t < 200000; t++) soup.push_back(T(index(random), index(random), index(random) % 1000));
        const MeshClosure expected = MapCounts(soup);
        EXPECT_GT(expected.boundaryEdges + expected.nonManifoldEdges + expected.misorientedEdges, 0u);
        for (const int threads : {1, 3, 8})
        {
            omp_set_num_threads(threads);
            const MeshClosure c = GetMeshClosure(soup);
            EXPECT_EQ(c.boundaryEdges, expected.boundaryEdges) << vertices << " " << threads;
            EXPECT_EQ(c.nonManifoldEdges, expected.nonManifoldEdges) << vertices << " " << threads;
            EXPECT_EQ(c.misorientedEdges, expected.misorientedEdges) << vertices << " " << threads;
        }
        omp_set_num_threads(workers);
    }
}

TEST(MeshClosure, ANegativeIndexIsAnErrorReport)
{
    const std::string err = QuorTest::ErrorOutput([] { GetMeshClosure({T(0, 1, 2), T(0, -3, 1)}); });
    EXPECT_NE(err.find("Quor::GetMeshClosure"), std::string::npos) << err;
    EXPECT_NE(err.find("Negative vertex index in triangle 1: -3"), std::string::npos) << err;
}

TEST(MeshClosure, TheLineNamesTheThreeCounts)
{
    MeshClosure c;
    c.boundaryEdges = 4;
    c.nonManifoldEdges = 0;
    c.misorientedEdges = 12;
    EXPECT_EQ(Quor::ClosureLine(c), "Boundary / non-manifold / misoriented edges: 4 / 0 / 12");
}
