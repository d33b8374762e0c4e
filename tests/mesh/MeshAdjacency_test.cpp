// The welding of a mesh's corners and the fans of its vertices: against a plain map from
// coordinates to the triangles that have a corner there, for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <vector>

#include <omp.h>

#include "lib/mesh/MeshAdjacency.h"
#include "tests/mesh/MeshTestSupport.h"
#include "tests/support/WorkerThreads.h"

using Quor::MeshAdjacency;
using QuorTest::V;
using QuorTest::Vec3;

namespace
{
    using Corners = std::vector<std::array<Vec3, 3>>;

    class Soup final : public Quor::SimplicialComplex<double, 3, 2>
    {
    public:
        explicit Soup(const Corners& corners) : _corners(corners) {}
        std::size_t size() const override { return _corners.size(); }
        Quor::Simplex<double, 3, 2> operator[](std::size_t i) const override
        {
            return QuorTest::T(_corners[i][0], _corners[i][1], _corners[i][2]);
        }

    private:
        const Corners& _corners;
    };

    // A grid of n x n squares in z = 0, two triangles each, every triangle with its own copies of
    // its corners, in shuffled order.
    Corners ShuffledSheet(int n)
    {
        Corners out;
        for (int i = 0; i < n; i++)
            for (int j = 0; j < n; j++)
            {
                const Vec3 a = V(i, j, 0), b = V(i + 1, j, 0), c = V(i + 1, j + 1, 0), d = V(i, j + 1, 0);
                out.push_back({a, b, c});
                out.push_back({a, c, d});
            }
        std::shuffle(out.begin(), out.end(), std::mt19937(5));
        return out;
    }

    // The vertex fans as a plain map gives them: each distinct point with the ascending list of
    // the triangles that have a corner there.
    std::map<std::array<double, 3>, std::vector<std::uint32_t>> PlainFans(const Corners& corners)
    {
        std::map<std::array<double, 3>, std::vector<std::uint32_t>> fans;
        for (std::uint32_t t = 0; t < corners.size(); t++)
            for (const Vec3& p : corners[t])
            {
                auto& fan = fans[{p[0] == 0 ? 0.0 : p[0], p[1] == 0 ? 0.0 : p[1], p[2] == 0 ? 0.0 : p[2]}];
                if (fan.empty() || fan.back() != t) fan.push_back(t);
            }
        return fans;
    }

    // Checks the adjacency against the plain map: each corner's vertex has the fan of the corner's
    // point, and there are as many vertices as distinct points.
    void ExpectPlainFans(const Corners& corners, const MeshAdjacency& adjacency)
    {
        const auto plain = PlainFans(corners);
        ASSERT_EQ(adjacency.fanStarts.size(), plain.size() + 1);
        for (std::uint32_t t = 0; t < corners.size(); t++)
            for (unsigned int k = 0; k < 3; k++)
            {
                const Vec3& p = corners[t][k];
                const auto& expected =
                    plain.at({p[0] == 0 ? 0.0 : p[0], p[1] == 0 ? 0.0 : p[1], p[2] == 0 ? 0.0 : p[2]});
                const auto fan = adjacency.fan(adjacency.corner(t, k));
                ASSERT_EQ(std::vector<std::uint32_t>(fan.begin(), fan.end()), expected) << t << " " << k;
                ASSERT_TRUE(adjacency.hasCorner(t, adjacency.corner(t, k)));
            }
    }
} // namespace

TEST(MeshAdjacency, CornersOfEqualCoordinatesWeldAndEachVertexListsItsTriangles)
{
    // Two triangles that share an edge, one corner written as -0 in one and +0 in the other, a
    // third apart, and a flat one with two corners at one point.
    const Corners corners = {{V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)},
                             {V(1, 0, -0.0), V(-0.0, 1, 0), V(1, 1, 0)},
                             {V(5, 5, 5), V(6, 5, 5), V(5, 6, 5)},
                             {V(1, 1, 0), V(1, 1, 0), V(2, 2, 0)}};
    const MeshAdjacency adjacency = MeshAdjacency::Of(Soup(corners));
    ExpectPlainFans(corners, adjacency);
    EXPECT_EQ(adjacency.corner(0, 1), adjacency.corner(1, 0));
    EXPECT_EQ(adjacency.corner(0, 2), adjacency.corner(1, 1));
    EXPECT_EQ(adjacency.corner(3, 0), adjacency.corner(3, 1));
    EXPECT_FALSE(adjacency.hasCorner(2, adjacency.corner(0, 0)));

    const MeshAdjacency empty = MeshAdjacency::Of(Soup({}));
    EXPECT_TRUE(empty.corners.empty());
    EXPECT_TRUE(empty.fans.empty());
}

TEST(MeshAdjacency, ALargeSoupWeldsAsAPlainMapGivesForAnyThreadCount)
{
    // 20,000 triangles: enough corners for the sort to split among many workers.
    const Corners corners = ShuffledSheet(100);
    const MeshAdjacency one = QuorTest::WithThreads(1, [&] { return MeshAdjacency::Of(Soup(corners)); });
    ExpectPlainFans(corners, one);
    for (const int threads : {3, 4 * omp_get_num_procs()})
    {
        const MeshAdjacency many = QuorTest::WithThreads(threads, [&] { return MeshAdjacency::Of(Soup(corners)); });
        EXPECT_EQ(many.corners, one.corners) << threads;
        EXPECT_EQ(many.fans, one.fans) << threads;
        EXPECT_EQ(many.fanStarts, one.fanStarts) << threads;
    }
}
