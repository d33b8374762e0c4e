// The band search against the walk over the whole table: the pyramid only skips voxels that hold
// nothing, so every voxel must keep the same triangle and the same distance bits, ties included,
// for any radius, grid and worker count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib/distance/MeshGrid.h"
#include "lib/distance/banded/Band.h"
#include "lib/distance/banded/BandSearch.h"
#include "lib/distance/banded/NeighborTable.h"
#include "lib/distance/banded/OccupancyPyramid.h"
#include "lib/distance/banded/PyramidSearch.h"
#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"
#include "tests/distance/DistanceTestSupport.h"

using namespace Quor;
using namespace DistanceTest;

namespace
{
    // A rasterized mesh with the records of its triangles, as the banded path makes them.
    struct Prepared
    {
        // Files each triangle under the voxels it is found in, by index, and carries the frame
        // that gives voxel centres and spacing.
        MeshRaster<VoxelTriangles> raster;
        // Entry t belongs to the triangle that the raster's voxel lists call t, so the order must
        // never change.
        std::vector<CompactTriangle> records;
    };

    // Runs the steps before a search: rasterize, then build one record per triangle in the frame
    // of the raster.
    Prepared Prepare(const TestMesh& mesh, const MeshGridOptions& options)
    {
        const auto complex = mesh.Complex();
        Prepared out{RasterizeMeshTriangles(complex, ValidatedOptions(complex, options), Report::Silent()), {}};
        // The records must lie in the same frame as the voxel centres, or the distances between
        // them would mean nothing; hence the raster's own modelToFrame rather than the model's
        // coordinates.
        const TransformedSimplicialComplex<double, 3, 2> frame(complex, out.raster.frame.modelToFrame);
        for (std::size_t i = 0; i < frame.size(); i++)
            out.records.push_back(CompactTriangle::Of(TriangleKey(frame[i])));
        return out;
    }

    // The walk written out plainly: the table in order with its early stop, every mirror image in
    // the grid, every filed triangle measured (no marks, no bounding balls).
    NearestTriangle PlainWalk(std::int64_t x, std::int64_t y, std::int64_t z, const Prepared& prepared,
                              const std::vector<NeighborOffset>& table)
    {
        const VoxelTriangles& sparse = prepared.raster.grid;
        const Vec3 p = prepared.raster.frame.centre(x, y, z);
        // Starts at infinity with triangle -1, so the first measured triangle replaces it, and a
        // voxel with nothing in reach returns it unchanged.
        NearestTriangle best = NearestTriangle::None();
        for (const NeighborOffset& o : table)
        {
            // The strict comparison matters: an entry whose bound equals the best distance may
            // still hold a triangle at that same distance with a smaller index, which has to win.
            // Stopping relies on the table being sorted by lower bound.
            if (o.lowerBound > best.distance2) break;
            for (int sz : {1, -1})
                for (int sy : {1, -1})
                    for (int sx : {1, -1})
                    {
                        // The table stores offsets without signs, so mirroring a zero component
                        // would visit the same voxel twice. Offset (2, 0, 1) gives four voxels,
                        // not eight.
                        if ((sz < 0 && !o.dz) || (sy < 0 && !o.dy) || (sx < 0 && !o.dx)) continue;
                        const std::int64_t v[3] = {x + sx * o.dx, y + sy * o.dy, z + sz * o.dz};
                        bool inside = true;
                        // Signed coordinates let an offset past the low faces show up as negative
                        // instead of wrapping round to a large index.
                        for (unsigned int a = 0; a < 3; a++) inside = inside && v[a] >= 0 && v[a] < sparse.res[a];
                        if (!inside) continue;
                        const int *begin = nullptr, *end = nullptr;
                        sparse.range(v[0], v[1], v[2], begin, end);
                        for (const int* t = begin; t != end; t++)
                        {
                            const double d2 = prepared.records[std::size_t(*t)].Distance2(p);
                            // Equal distances go to the smaller index, which makes the result
                            // independent of the order in which voxels and their lists are
                            // visited. A triangle filed in several voxels is measured again here,
                            // without changing the answer.
                            if (d2 < best.distance2 || (d2 == best.distance2 && *t < best.triangle)) best = {d2, *t};
                        }
                    }
        }
        return best;
    }

    std::vector<NeighborOffset> Table(const Prepared& prepared, int radius)
    {
        return NeighborTable(static_cast<unsigned int>(radius), prepared.raster.grid.res,
                             prepared.raster.frame.spacing);
    }

    // The largest step that any entry takes along one axis, in voxels, or 0 for an empty table.
    // The band is grown by this and not by the requested radius, so it matches the table that is
    // really walked.
    std::int64_t Reach(const std::vector<NeighborOffset>& table)
    {
        std::int64_t reach = 0;
        for (const NeighborOffset& o : table) reach = std::max<std::int64_t>({reach, o.dx, o.dy, o.dz});
        return reach;
    }

    // Compares the distance as bytes, so even a last-bit difference or a zero of the other sign
    // counts as a mismatch, while two infinities agree.
    bool SameBits(const NearestTriangle& a, const NearestTriangle& b)
    {
        const double da = a.distance2, db = b.distance2; // copies: the fields are packed
        return a.triangle == b.triangle && std::memcmp(&da, &db, sizeof(double)) == 0;
    }

    // Three unit legs from the origin and the slanted face across their ends, every face wound to
    // point outwards.
    TestMesh Tetrahedron()
    {
        TestMesh mesh;
        const Vec3 p[4] = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(0, 0, 1)};
        mesh.Add(p[0], p[2], p[1]);
        mesh.Add(p[0], p[1], p[3]);
        mesh.Add(p[0], p[3], p[2]);
        mesh.Add(p[1], p[2], p[3]);
        return mesh;
    }

    // A cube's faces, each split along a diagonal: centred in the grid, mirror-symmetric voxels
    // see several triangles at the same distance.
    TestMesh SplitCube()
    {
        TestMesh mesh;
        for (unsigned int a = 0; a < 3; a++)
            for (double side : {0.0, 1.0})
            {
                const auto corner = [&](double u, double v)
                {
                    Vec3 q;
                    // Axis a is held fixed and u, v run along the next two axes in cyclic order.
                    // For a = 2 and side = 1, corner(1, 0) is the point (1, 0, 1).
                    q[a] = side;
                    q[(a + 1) % 3] = u;
                    q[(a + 2) % 3] = v;
                    return q;
                };
                // Both halves contain the diagonal from (0, 0) to (1, 1), so a voxel whose nearest
                // point lies on it is equally far from two triangles and the index has to decide.
                mesh.Add(corner(0, 0), corner(1, 0), corner(1, 1));
                mesh.Add(corner(0, 0), corner(1, 1), corner(0, 1));
            }
        return mesh;
    }

    // An open, wavy sheet of 6 x 6 squares, each split in two.
    TestMesh Sheet()
    {
        TestMesh mesh;
        // The indices run from 0 to 6 inclusive, which spans the unit square in x and y, while z
        // stays within 0.15 of zero.
        const auto at = [](int i, int j) { return V(i / 6.0, j / 6.0, 0.15 * std::sin(i + 0.5 * j)); };
        for (int i = 0; i < 6; i++)
            for (int j = 0; j < 6; j++)
            {
                mesh.Add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
                mesh.Add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
            }
        return mesh;
    }

    // A proper triangle among degenerate ones: a point, a segment, a repeated corner, a sliver.
    TestMesh Degenerate()
    {
        TestMesh mesh;
        mesh.Add(V(0, 0, 0), V(1, 0.2, 0), V(0.3, 1, 0.6));
        mesh.Add(V(0.8, 0.8, 0.8), V(0.8, 0.8, 0.8), V(0.8, 0.8, 0.8));
        // The corners are equal steps of (0.4, -0.2, 0.2) apart, so they lie on one line although
        // all three differ.
        mesh.Add(V(0.1, 0.9, 0.2), V(0.5, 0.7, 0.4), V(0.9, 0.5, 0.6));
        mesh.Add(V(0.2, 0.2, 1), V(0.2, 0.2, 1), V(0.6, 0.1, 0.9));
        // Two corners are only 1e-9 apart, leaving an area of about 2.5e-10: tiny, but not zero as
        // in the three cases above.
        mesh.Add(V(1, 0, 1), V(0.5, 0.5, 1), V(0.5, 0.5 + 1e-9, 1));
        return mesh;
    }

    // Long slivers at random, steep across thin voxels: many reach into a voxel's search box only
    // far from the voxel while passing close to it outside the box, so the walk's early stop
    // decides which of them it sees.
    TestMesh Slivers()
    {
        // The fixed seed makes a failing voxel show up again on the next run.
        std::mt19937 random(29);
        std::uniform_real_distribution<double> where(0.0, 1.0), spread(-0.5, 0.5);
        TestMesh mesh;
        for (int i = 0; i < 60; i++)
        {
            const Vec3 a = V(where(random), where(random), where(random));
            // The first edge is nearly flat, changing z by at most 0.025. The third corner then
            // moves up to 0.15 in z but only 0.005 in x and y, which makes a narrow strip standing
            // almost upright.
            const Vec3 b = a + V(spread(random), spread(random), 0.05 * spread(random));
            mesh.Add(a, b, b + V(0.01 * spread(random), 0.01 * spread(random), 0.3 * spread(random)));
        }
        return mesh;
    }

    TestMesh Bunny()
    {
        TestMesh mesh;
        int format = 0;
        // Fills the vertex and triangle arrays directly rather than through Add. The path is built
        // from the source directory, so the test does not depend on where it is started.
        PLY::ReadTriangles(std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply",
                           VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), mesh.vertices,
                           mesh.triangles, format);
        return mesh;
    }

    struct MeshCase
    {
        const char* name;
        TestMesh mesh;
    };

    std::vector<MeshCase> Meshes()
    {
        // The names are more than labels: the resume test below skips the case called "degenerate"
        // by comparing this string.
        return {{"tetrahedron", Tetrahedron()}, {"bunny", Bunny()}, {"sheet", Sheet()},    {"degenerate", Degenerate()},
                {"split cube", SplitCube()},    {"cone", Cone(40)}, {"slivers", Slivers()}};
    }

    struct GridCase
    {
        const char* name;
        MeshGridOptions options;
        // Each radius goes to the neighbour table, not into the options, which keep radius 0. One
        // raster per grid therefore serves all of them.
        std::vector<int> radii;
    };

    // The 16^3 cube, a box grid of about 11 x 7 x 45 voxels of unequal sides over the mesh, and
    // one of about 150 x 6 x 5, whose rows span three words of occupancy bits.
    std::vector<GridCase> Grids(const TestMesh& mesh)
    {
        // Reads the first vertex unconditionally, so the mesh must not be empty.
        Vec3 low = mesh.vertices[0], high = low;
        for (const Vec3& v : mesh.vertices)
            for (unsigned int a = 0; a < 3; a++) low[a] = std::min(low[a], v[a]), high[a] = std::max(high[a], v[a]);
        const auto boxOf = [&](const double(&parts)[3])
        {
            MeshGridOptions box = Options(0, 0, 1.0);
            box.voxelGrid = true;
            // Divides the mesh's extent into the wanted number of voxels per axis. The floor of
            // 0.1 keeps a mesh that is flat along an axis from getting voxels of size zero.
            for (unsigned int a = 0; a < 3; a++) box.voxelSize[a] = std::max(high[a] - low[a], 0.1) / parts[a];
            box.pad = 2;
            return box;
        };
        // Radius 1000 exceeds every side, so the search box becomes the whole grid. In the long
        // box, 146 parts plus the padding come to about 150 voxels, more than the 128 that two
        // words hold.
        return {{"cube", Options(4, 0, 1.25), {0, 1, 2, 5, 9, 1000}},
                {"box", boxOf({11, 7, 45}), {0, 2, 5, 1000}},
                {"long box", boxOf({146, 2, 1}), {3}}};
    }
} // namespace

// Works as a chain of references: PlainWalk checks NearestInBox for small radii, and NearestInBox
// then serves as the expected result for SearchBand and SearchBandRoots at every radius.
TEST(BandSearch, KeepsTheWalksTriangleInEveryVoxelForAnyRadiusGridAndWorkerCount)
{
    testing::internal::CaptureStderr(); // the degenerate triangles' inverse warnings
    for (const MeshCase& m : Meshes())
        for (const GridCase& g : Grids(m.mesh))
        {
            const Prepared prepared = Prepare(m.mesh, g.options);
            const VoxelTriangles& sparse = prepared.raster.grid;
            const std::array<double, 3>& spacing = prepared.raster.frame.spacing;
            const std::size_t voxels = std::size_t(sparse.res[0]) * sparse.res[1] * sparse.res[2];
            for (const int radius : g.radii)
            {
                SCOPED_TRACE(testing::Message() << m.name << ", " << g.name << " grid, radius " << radius);
                const std::vector<NeighborOffset> table = Table(prepared, radius);
                // One bit per voxel, laid out in rows of 64-bit words like the occupancy. Voxel x
                // = 70 of a row is bit 6 of its second word.
                const std::vector<std::uint64_t> band = Band(sparse, Reach(table));
                SearchMarks marks(prepared.records.size());
                // Voxels outside the band are never walked and keep this value, so the comparisons
                // below also require the searches to report no triangle there.
                std::vector<NearestTriangle> walked(voxels, NearestTriangle::None());
                std::size_t i = 0;
                // The index i advances with x fastest and moves on for skipped voxels too, which
                // keeps it in step with the searches' output arrays.
                for (std::int64_t z = 0; z < sparse.res[2]; z++)
                    for (std::int64_t y = 0; y < sparse.res[1]; y++)
                        for (std::int64_t x = 0; x < sparse.res[0]; x++, i++)
                            if (band[sparse.rowWord(y, z) + std::uint64_t(x >> 6)] >> (x & 63) & 1)
                            {
                                walked[i] =
                                    NearestInBox(x, y, z, sparse, spacing, table, prepared.records.data(), marks);
                                // The plain walk measures every filed triangle again for each
                                // voxel, and its box grows with the cube of the radius: 11 voxels
                                // a side at radius 5. Larger radii rest on NearestInBox alone.
                                if (radius <= 5)
                                {
                                    ASSERT_TRUE(SameBits(walked[i], PlainWalk(x, y, z, prepared, table)))
                                        << "voxel " << x << " " << y << " " << z;
                                }
                            }
                for (const int threads : {1, 16})
                {
                    std::vector<NearestTriangle> searched(voxels);
                    WithThreads(threads,
                                [&]
                                {
                                    SearchBand(searched.data(), sparse, spacing, band, table, prepared.records.data(),
                                               prepared.records.size());
                                    return 0;
                                });
                    for (std::size_t v = 0; v < voxels; v++)
                        ASSERT_TRUE(SameBits(searched[v], walked[v])) << "threads " << threads << " voxel " << v;

                    // Straight to what is written out: the walk's records as roots, scaled in single
                    // precision, and their triangles (on many workers, the triangles' grid for every
                    // other radius).
                    if (threads == 1) continue;
                    // Turns lengths in the unit cube into voxel widths for the cube grid, whose
                    // depth 4 gives 16 voxels a side: 0.125 becomes 2. Voxel grids keep their
                    // lengths as they are.
                    const float scale = g.options.voxelGrid ? 1.0f : 16.0f;
                    const bool named = radius % 2 == 0;
                    // No root is negative, so a voxel that the search failed to write cannot pass
                    // for a result.
                    std::vector<float> roots(voxels, -1.0f);
                    // Neither a triangle index nor the -1 of an empty voxel, so an entry left
                    // unwritten stands out. With odd radii the search gets a null pointer and the
                    // whole array must still hold -2.
                    std::vector<int> triangles(voxels, -2);
                    WithThreads(threads,
                                [&]
                                {
                                    SearchBandRoots(roots.data(), named ? triangles.data() : nullptr, scale, sparse,
                                                    spacing, band, table, prepared.records.data(),
                                                    prepared.records.size());
                                    return 0;
                                });
                    for (std::size_t v = 0; v < voxels; v++)
                    {
                        const double distance2 = walked[v].distance2; // a copy: the field is packed
                        // Rounds once, from the double root to float. The scale is 1 or 16, a
                        // power of two, so the multiplication adds no rounding, and infinity stays
                        // infinite.
                        const float want = static_cast<float>(std::sqrt(distance2)) * scale;
                        ASSERT_EQ(std::memcmp(&roots[v], &want, sizeof(float)), 0)
                            << "threads " << threads << " voxel " << v;
                        ASSERT_EQ(triangles[v], named ? walked[v].triangle : -2) << "voxel " << v;
                    }
                }
            }
        }
    // Ends the capture and drops the text. GoogleTest allows one stderr capture at a time, so a
    // later one could not begin while this was still open.
    testing::internal::GetCapturedStderr();
}

// Splits each voxel's walk at a given entry: WalkEntries takes the table up to there and
// PyramidSearch the rest. Wherever the split falls, the two together must give the bits of the
// undivided walk.
TEST(PyramidSearch, ResumedAtAnyEntryFinishesTheWalk)
{
    for (const MeshCase& m : Meshes())
    {
        if (std::string(m.name) == "degenerate") continue;
        const Prepared prepared = Prepare(m.mesh, Options(4, 0, 1.5));
        const VoxelTriangles& sparse = prepared.raster.grid;
        // Depends only on which voxels are occupied, so one pyramid serves the tables of both
        // radii.
        const OccupancyPyramid pyramid(sparse);
        for (const int radius : {5, 1000})
        {
            const std::vector<NeighborOffset> table = Table(prepared, radius);
            // A search may only be built on a table that is a whole box, so this has to hold
            // before any resume below.
            ASSERT_TRUE(PyramidSearch::Fits(table));
            SearchMarks marks(prepared.records.size());
            // Covers every voxel of the grid, with no band to limit it, in the same x-fastest
            // order as the loops that compare against it.
            std::vector<NearestTriangle> expected;
            for (std::int64_t z = 0; z < sparse.res[2]; z++)
                for (std::int64_t y = 0; y < sparse.res[1]; y++)
                    for (std::int64_t x = 0; x < sparse.res[0]; x++)
                        expected.push_back(NearestInBox(x, y, z, sparse, prepared.raster.frame.spacing, table,
                                                        prepared.records.data(), marks));
            // One search kept over the voxels, which tries each voxel's reach from the last one's
            // nearest and shares gatherings along rows, and a new one for every voxel, which has
            // no last one to try.
            for (const bool kept : {true, false})
            {
                // Lives across all split points as well as all voxels, so at each new split the
                // first voxel starts with what was left by the last voxel of the pass before.
                PyramidSearch search(sparse, pyramid, table);
                // Entry 0 leaves the whole walk to the pyramid; the others hand over a best
                // distance that the first entries may already have found.
                for (const std::size_t entry : {std::size_t(0), std::size_t(1), std::size_t(10), table.size() / 3})
                {
                    if (!kept && entry != 0 && entry != 10) continue;
                    std::size_t i = 0;
                    for (std::int64_t z = 0; z < sparse.res[2]; z++)
                        for (std::int64_t y = 0; y < sparse.res[1]; y++)
                            for (std::int64_t x = 0; x < sparse.res[0]; x++, i++)
                            {
                                const Vec3 p = prepared.raster.frame.centre(x, y, z);
                                // The walk and the resumed search share this stamp, so both work
                                // on one set of marks for the voxel. Taking a second stamp in
                                // between would separate them.
                                const std::uint32_t stamp = marks.nextVoxel();
                                double best = NearestTriangle::None().distance2;
                                int triangle = -1;
                                // A false result means that the walk has already ended within the
                                // first entries, so best and triangle must be final as they stand.
                                // At entry 0 the range is empty and everything depends on the
                                // resume.
                                if (WalkEntries(table.data(), table.data() + entry, x, y, z, p, sparse,
                                                prepared.records.data(), stamp, marks.seen(), best, triangle))
                                {
                                    if (kept)
                                        search.resume(x, y, z, p, entry, prepared.records.data(), marks, stamp, best,
                                                      triangle);
                                    else
                                        PyramidSearch(sparse, pyramid, table)
                                            .resume(x, y, z, p, entry, prepared.records.data(), marks, stamp, best,
                                                    triangle);
                                }
                                ASSERT_TRUE(SameBits({best, triangle}, expected[i]))
                                    << m.name << " radius " << radius << " entry " << entry << " kept " << kept
                                    << " voxel " << x << " " << y << " " << z;
                            }
                }
            }
        }
    }
}

TEST(PyramidSearch, FitsOnlyWholeBoxesOfTheTable)
{
    const std::array<double, 3> spacing = {0.1, 0.2, 0.3};
    // The radius is larger than the middle side of two voxels, and the table must still count as
    // whole.
    EXPECT_TRUE(PyramidSearch::Fits(NeighborTable(3, {10, 2, 40}, spacing)));
    std::vector<NeighborOffset> table = NeighborTable(3, {10, 10, 10}, spacing);
    // Removing a single offset leaves a hole in the box, which is enough to make the table unfit.
    table.pop_back();
    EXPECT_FALSE(PyramidSearch::Fits(table));
    // An empty table has no box at all and must be refused.
    EXPECT_FALSE(PyramidSearch::Fits({}));
}

TEST(OccupancyPyramid, EachNodeMarksTheChildrenThatHoldAnOccupiedVoxel)
{
    // A single voxel, sides that are not powers of two, a row of 70 that runs into a second word,
    // and a longest side just past 32.
    const Res sizes[] = {{1, 1, 1}, {13, 5, 9}, {70, 3, 2}, {2, 33, 1}};
    for (const Res& res : sizes)
    {
        SCOPED_TRACE(testing::Message() << res[0] << " x " << res[1] << " x " << res[2]);
        VoxelTriangles sparse;
        sparse.res = res;
        sparse.wordsPerRow = (res[0] + 63) / 64;
        // Only the occupancy bits are filled in; the triangle lists stay empty, so the pyramid has
        // to be built from the bits alone.
        sparse.occupied.assign(sparse.wordsPerRow * res[1] * res[2], 0);
        // Seeded from the size, so each grid has its own pattern, the same on every run.
        std::mt19937 random(res[0] * 7 + res[1]);
        const auto occupied = [&](std::int64_t x, std::int64_t y, std::int64_t z)
        { return (sparse.occupied[sparse.rowWord(y, z) + std::uint64_t(x >> 6)] >> (x & 63)) & 1; };
        for (unsigned int z = 0; z < res[2]; z++)
            for (unsigned int y = 0; y < res[1]; y++)
                for (unsigned int x = 0; x < res[0]; x++)
                    if (random() % 11 == 0)
                        sparse.occupied[sparse.rowWord(y, z) + (x >> 6)] |= std::uint64_t(1) << (x & 63);
        const OccupancyPyramid pyramid(sparse);
        const unsigned int side = std::max({res[0], res[1], res[2]});
        // Together these pin the top to the lowest level whose node spans the longest side, but at
        // least 1: side 70 gives level 7 (128 voxels), side 33 level 6, and side 1 level 1.
        EXPECT_GE(std::uint64_t(1) << pyramid.top(), side);
        EXPECT_TRUE(pyramid.top() == 1 || (std::uint64_t(1) << (pyramid.top() - 1)) < side);
        for (int level = 1; level <= pyramid.top(); level++)
        {
            const std::int64_t block = std::int64_t(1) << (level - 1); // a child's side
            // Rounds up, so a node that sticks out past the grid is still checked. With 13 voxels
            // at level 2, nodes are 4 wide and there are 4 of them.
            for (std::uint32_t k = 0; k < (res[2] + 2 * block - 1) / (2 * block); k++)
                for (std::uint32_t j = 0; j < (res[1] + 2 * block - 1) / (2 * block); j++)
                    for (std::uint32_t i = 0; i < (res[0] + 2 * block - 1) / (2 * block); i++)
                    {
                        unsigned int expected = 0;
                        for (unsigned int c = 0; c < 8; c++)
                        {
                            // Bit 0 of c picks the upper half in x, bit 1 in y and bit 2 in z, so
                            // child 5 is upper in x and z. At level 2, node i = 1 has its upper x
                            // half starting at voxel 6.
                            const std::int64_t x0 = (2 * i + (c & 1)) * block, y0 = (2 * j + ((c >> 1) & 1)) * block,
                                               z0 = (2 * k + (c >> 2)) * block;
                            bool any = false;
                            // Clipping to the grid leaves the loops empty for a child wholly
                            // outside, so its bit must be clear. With 13 voxels at level 1, the
                            // last node covers 12 and 13, and 13 does not exist.
                            for (std::int64_t z = z0; z < std::min<std::int64_t>(z0 + block, res[2]); z++)
                                for (std::int64_t y = y0; y < std::min<std::int64_t>(y0 + block, res[1]); y++)
                                    for (std::int64_t x = x0; x < std::min<std::int64_t>(x0 + block, res[0]); x++)
                                        any = any || occupied(x, y, z);
                            if (any) expected |= 1u << c;
                        }
                        ASSERT_EQ(pyramid.children(level, i, j, k), expected)
                            << "level " << level << " node " << i << " " << j << " " << k;
                    }
        }
    }
}
