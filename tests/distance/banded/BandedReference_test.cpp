// The banded path against a straightforward reference built only from public pieces: piece
// lists from Rasterize, a search of every voxel's box, and sweeps written out in their plain
// order, with voxel centres from GridFrames.h as the path takes them. The results must agree bit
// for bit, for any thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "lib/distance/MeshEDT.h"
#include "lib/distance/banded/NearestTriangles.h"
#include "lib/distance/banded/NeighborTable.h"
#include "lib/mesh/GridFrames.h"
#include "lib/mesh/Rasterizer.h"
#include "tests/distance/DistanceTestSupport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    // The squares are added in the order x, y, z. Another order can round differently in the last
    // bit, and the test compares bits.
    double Distance2(const TriangleKey& key, const Vec3& q)
    {
        const Vec3 c = key.ClosestPoint(q);
        const double dx = q[0] - c[0], dy = q[1] - c[1], dz = q[2] - c[2];
        return dx * dx + dy * dy + dz * dz;
    }

    // One sweep step: the source's triangle is measured afresh from the target's own centre q, not
    // copied with its old distance. The comparison is strict, so on a tie the target keeps its
    // triangle even if the offered index is lower, whereas the search in Reference breaks ties by
    // index.
    void ReferenceTry(const NearestTriangle& source, NearestTriangle& target, const Vec3& q,
                      const std::vector<TriangleKey>& keys)
    {
        // A negative index means the source holds no triangle yet; used as it stands, it would
        // read outside keys.
        if (source.triangle < 0) return;
        const double d2 = Distance2(keys[static_cast<std::size_t>(source.triangle)], q);
        if (target.distance2 > d2) target = {d2, source.triangle};
    }

    // Forward and backward along z; after each slice's transfer, forward and backward along y;
    // after each row's transfer, forward and backward along x.
    void ReferenceSweeps(std::vector<NearestTriangle>& grid, unsigned int n, const std::vector<TriangleKey>& keys)
    {
        const auto at = [&](std::int64_t x, std::int64_t y, std::int64_t z) -> NearestTriangle&
        { return grid[static_cast<std::size_t>((z * n + y) * n + x)]; };
        const std::int64_t m = n;
        const auto row = [&](std::int64_t y, std::int64_t z)
        {
            // Each step reads what the step before has just written, so one pass can carry a
            // triangle from x = 0 to the far end. x = 0 has no predecessor and gets its offer in
            // the backward pass.
            for (std::int64_t x = 1; x < m; x++)
                ReferenceTry(at(x - 1, y, z), at(x, y, z), V(VoxelCentre(x, n), VoxelCentre(y, n), VoxelCentre(z, n)),
                             keys);
            for (std::int64_t x = m - 2; x >= 0; x--)
                ReferenceTry(at(x + 1, y, z), at(x, y, z), V(VoxelCentre(x, n), VoxelCentre(y, n), VoxelCentre(z, n)),
                             keys);
        };
        const auto slice = [&](std::int64_t z)
        {
            // For m = 4 the first pass visits y = 1, 2, 3 and the second y = 2, 1, 0. Row 0 is
            // thus swept along x in the second pass alone, and row 3 in the first alone.
            for (int pass = 0; pass < 2; pass++)
                for (std::int64_t k = 1; k < m; k++)
                {
                    const std::int64_t y = pass == 0 ? k : m - 1 - k, from = pass == 0 ? y - 1 : y + 1;
                    for (std::int64_t x = 0; x < m; x++)
                        ReferenceTry(at(x, from, z), at(x, y, z),
                                     V(VoxelCentre(x, n), VoxelCentre(y, n), VoxelCentre(z, n)), keys);
                    // The row is swept before the next y reads it, so that what came across in y
                    // has already spread along x.
                    row(y, z);
                }
        };
        for (int pass = 0; pass < 2; pass++)
            for (std::int64_t k = 1; k < m; k++)
            {
                // Same pattern as in slice, one axis up: slice 0 gets its inner sweeps on the way
                // back.
                const std::int64_t z = pass == 0 ? k : m - 1 - k, from = pass == 0 ? z - 1 : z + 1;
                for (std::int64_t y = 0; y < m; y++)
                    for (std::int64_t x = 0; x < m; x++)
                        ReferenceTry(at(x, y, from), at(x, y, z),
                                     V(VoxelCentre(x, n), VoxelCentre(y, n), VoxelCentre(z, n)), keys);
                slice(z);
            }
    }

    std::vector<double> Reference(const TestMesh& mesh, int depth, int radius, double scale)
    {
        const auto [lists, unitCubeToModel] = Rasterizer<double, 3>::Rasterize(mesh.Complex(), depth, 1, scale);
        const unsigned int n = 1u << depth;
        // Keys from the triangles moved by the inverse of the returned transform, as the path does.
        bool inverted = false;
        const auto complex = mesh.Complex();
        const TransformedSimplicialComplex<double, 3, 2> cube(complex, unitCubeToModel.Inverse(inverted));
        std::vector<TriangleKey> keys;
        // Order matters: piece.index from the lists is used as an index into keys, so key i must
        // belong to triangle i.
        for (std::size_t i = 0; i < cube.size(); i++) keys.emplace_back(cube[i]);
        const std::vector<NeighborOffset> table = NeighborTable(static_cast<unsigned int>(radius), n, 1.0 / n);
        std::vector<NearestTriangle> grid(lists.sampleCount(), NearestTriangle::None());
        for (int z = 0; z < static_cast<int>(n); z++)
            for (int y = 0; y < static_cast<int>(n); y++)
                for (int x = 0; x < static_cast<int>(n); x++)
                {
                    const Vec3 p = V(VoxelCentre(x, n), VoxelCentre(y, n), VoxelCentre(z, n));
                    NearestTriangle& best = grid[(std::size_t(z) * n + y) * n + x];
                    // The table's order with its early stop, over every mirror image.
                    for (const NeighborOffset& o : table)
                    {
                        // Stopping here relies on lowerBound not falling along the table. An
                        // offset whose bound equals the best distance is still searched, because
                        // it may hold an equally near triangle with a lower index.
                        if (o.lowerBound > best.distance2) break;
                        for (int sz : {1, -1})
                            for (int sy : {1, -1})
                                for (int sx : {1, -1})
                                {
                                    // A zero component has no mirror image, so its negative sign
                                    // is skipped: offset (1, 0, 2) gives four voxels, not eight,
                                    // and none is visited twice.
                                    if ((sz < 0 && !o.dz) || (sy < 0 && !o.dy) || (sx < 0 && !o.dx)) continue;
                                    const int vx = x + sx * o.dx, vy = y + sy * o.dy, vz = z + sz * o.dz;
                                    if (vx < 0 || vy < 0 || vz < 0 || vx >= int(n) || vy >= int(n) || vz >= int(n))
                                        continue;
                                    for (const SimplexPiece& piece : lists(vx, vy, vz))
                                    {
                                        // The distance is to the whole triangle the piece belongs
                                        // to, not to the piece in this voxel, so a triangle listed
                                        // in several voxels gives the same value each time.
                                        const double d2 = Distance2(keys[std::size_t(piece.index)], p);
                                        // On equal distances the lower index wins, which makes the
                                        // result independent of the order of the lists and mirror
                                        // images. The choice matters later, since the sweeps pass
                                        // on the triangle held here.
                                        if (d2 < best.distance2 ||
                                            (d2 == best.distance2 && piece.index < best.triangle))
                                            best = {d2, piece.index};
                                    }
                                }
                    }
                }
        ReferenceSweeps(grid, n, keys);
        std::vector<double> out;
        for (const NearestTriangle& t : grid)
            out.push_back(static_cast<double>(t.distance2)); // a copy: the field is packed
        return out;
    }
} // namespace

TEST(BandedReference, SameBitsAsAPlainSearchAndPlainSweepsForAnyThreadCount)
{
    const struct
    {
        const char* name;
        TestMesh mesh;
        double scale;
    } cases[] = {{"random", RandomTriangles(25, 17), 1.25}, {"octahedron", Octahedron(), 1.1}, {"cone", Cone(24), 1.5}};
    for (const auto& c : cases)
        for (const int depth : {2, 4, 5})
            for (const int radius : {0, 1, 3})
            {
                SCOPED_TRACE(testing::Message() << c.name << " depth " << depth << " radius " << radius);
                const std::vector<double> expected = Reference(c.mesh, depth, radius, c.scale);
                for (const int threads : {1, 3, 16})
                {
                    const MeshGridOptions options = Options(depth, radius, c.scale, 1);
                    const RegularGrid<NearestTriangle, 3> got =
                        WithThreads(threads, [&] { return NearestTriangles(c.mesh.Complex(), options).grid; });
                    ASSERT_EQ(got.sampleCount(), expected.size());
                    for (std::size_t i = 0; i < expected.size(); i++)
                    {
                        const double distance2 = got[i].distance2; // a copy: the field is packed
                        // Bytes are compared because == would accept 0.0 for -0.0.
                        ASSERT_EQ(std::memcmp(&distance2, &expected[i], sizeof(double)), 0)
                            << "threads " << threads << " voxel " << i;
                    }

                    const RegularGrid<float, 3> roots =
                        WithThreads(threads, [&] { return GetMeshEDT(c.mesh.Complex(), options).distances; });
                    const float side = static_cast<float>(1u << depth);
                    for (std::size_t i = 0; i < expected.size(); i++)
                    {
                        // The distances from GetMeshEDT are expected in voxels: at depth 4 a
                        // squared distance of 0.0625 has root 0.25, and times 16 that gives 4. The
                        // root is rounded to float first; scaling by a power of two then adds no
                        // rounding here.
                        const float want = static_cast<float>(std::sqrt(expected[i])) * side;
                        ASSERT_EQ(std::memcmp(&roots[i], &want, sizeof(float)), 0) << "voxel " << i;
                    }
                }
            }
}
