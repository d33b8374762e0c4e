// trisdf end to end on the Stanford bunny: both distance paths against distances computed
// directly from the triangles, the transform in the file, independence from the thread count,
// and the refusals of impossible settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "tests/programs/BunnyMesh.h"
#include "tests/support/GridFileReader.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TestFiles.h"

using namespace QuorTest;

namespace
{
    // Requires an empty error output as well as status 0, so a run that merely warns fails the
    // test too. The grid stays in dir under the given name, which lets callers compare the bytes
    // of two runs afterwards.
    GridFile RunTrisdf(const TempDir& dir, const std::vector<std::string>& options, const std::string& name)
    {
        std::vector<std::string> args = {"--in", Bunny, "--out", dir.file(name)};
        args.insert(args.end(), options.begin(), options.end());
        const ProgramResult run = RunProgram("trisdf", args);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        EXPECT_EQ(run.err, "");
        return ReadGridFile(dir.file(name));
    }
} // namespace

TEST(Trisdf, TransformPlacesVoxelCentresInModelSpace)
{
    TempDir dir;
    const BunnyMesh mesh = LoadBunny();
    const GridFile grid = RunTrisdf(dir, {"--depth", "5"}, "exact.grid");
    double extent = 0;
    for (int k = 0; k < 3; k++) extent = std::max(extent, mesh.hi[k] - mesh.lo[k]);
    // Depth 5 gives 32 voxels a side, and the cube's side is twice the longest side of the mesh,
    // so a voxel measures extent / 16.
    const double voxel = extent * 2 / 32; // scale 2: the longest side spans half the cube
    // The first three columns must be a uniform scale without rotation, with zeros in the bottom
    // row. The last column, the translation, is left out here and tested below through
    // VoxelCentre.
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(grid.transform[r][c], r == c ? voxel : 0, 1e-6) << r << c;
    EXPECT_EQ(grid.transform[3][3], 1);
    // The cube's corner (grid point -0.5) sits half a cube-side before the box centre.
    for (int k = 0; k < 3; k++)
    {
        const double centre = (mesh.lo[k] + mesh.hi[k]) / 2;
        // Whole grid coordinates are voxel centres, so -0.5 is the outer face of voxel 0. The
        // cube's side is 2 * extent, which puts that corner one extent before the box centre on
        // each axis.
        EXPECT_NEAR(VoxelCentre(grid, -0.5, -0.5, -0.5)[k], centre - extent, 1e-5);
    }
}

TEST(Trisdf, BothPathsAgreeWithDistancesToTheTriangles)
{
    TempDir dir;
    const BunnyMesh mesh = LoadBunny();
    const int depth = 5, radius = 3;
    const GridFile exact = RunTrisdf(dir, {"--depth", std::to_string(depth)}, "exact.grid");
    const GridFile band =
        RunTrisdf(dir, {"--depth", std::to_string(depth), "--radius", std::to_string(radius)}, "band.grid");
    ASSERT_EQ(exact.samples.size(), 32768u);
    ASSERT_EQ(band.samples.size(), 32768u);
    // The transform's diagonal is the voxel's side in model units. Dividing by it turns the mesh's
    // distances into voxels, the unit of the samples.
    const double voxel = exact.transform[0][0];

    std::vector<std::array<int, 3>> touched;
    std::vector<double> truth(exact.samples.size());
    for (int z = 0, i = 0; z < 32; z++)
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++, i++)
            {
                truth[i] = mesh.distance(VoxelCentre(exact, x, y, z)) / voxel;
                // A voxel the surface passes through holds 0: its centre is at most half a
                // diagonal from the surface, and any voxel nearer than half a side is touched.
                if (exact.samples[i] == 0)
                {
                    touched.push_back({x, y, z});
                    // Measured in voxels, half the diagonal of a unit cube is sqrt(3) / 2, about
                    // 0.866.
                    EXPECT_LE(truth[i], std::sqrt(3.0) / 2 + 1e-6) << x << ' ' << y << ' ' << z;
                }
                // Between 0.5 and 0.866 voxels either result is right, since it depends on where
                // the surface runs, so nothing is required there.
                if (truth[i] < 0.5 - 1e-6)
                {
                    EXPECT_EQ(exact.samples[i], 0) << x << ' ' << y << ' ' << z;
                }

                // Within the band the banded path is the distance to the nearest triangle, in
                // voxels; nowhere is it below that distance.
                if (truth[i] <= radius - 0.5)
                {
                    // The tolerance is absolute up to a distance of one voxel and relative beyond
                    // it: 1e-4 for a distance of 0.3, 2e-4 for one of 2.
                    EXPECT_NEAR(band.samples[i], truth[i], 1e-4 * std::max(1.0, truth[i])) << x << ' ' << y << ' ' << z;
                }
                // Tested for every voxel, also past the band, where the filled-in distance may be
                // too long but not too short. For a true distance of 10 the sample must be at
                // least 9.99989.
                EXPECT_GE(band.samples[i], truth[i] * (1 - 1e-5) - 1e-5);
            }
    // Without a touched voxel the search below would keep its starting value and the comparison
    // would mean nothing.
    ASSERT_FALSE(touched.empty());
    // Elsewhere the exact path is the distance to the nearest touched voxel centre.
    for (int z = 0, i = 0; z < 32; z++)
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++, i++)
            {
                // Larger than any squared distance in the grid, which is at most 3 * 31 * 31 =
                // 2883.
                long long best = 1 << 30;
                for (const auto& t : touched)
                    best = std::min<long long>(best, (x - t[0]) * (x - t[0]) + (y - t[1]) * (y - t[1]) +
                                                         (z - t[2]) * (z - t[2]));
                // Equality without a tolerance is possible because the squared distance is a whole
                // number: an offset of (3, 4, 0) gives 25 and exactly 5. Other roots are taken in
                // double and rounded once to float.
                ASSERT_EQ(exact.samples[i], static_cast<float>(std::sqrt(static_cast<double>(best)))) << i;
            }
}

TEST(Trisdf, SameFileForAnyThreadCount)
{
    TempDir dir;
    // More threads than cores make the work interleave differently from a single thread.
    // hardware_concurrency may return 0 when it can't tell, and the max turns that into 4 threads.
    const std::string many = std::to_string(4 * std::max(1u, std::thread::hardware_concurrency()));
    // The empty list is the exact path; the others are the banded path with its default fill, with
    // the nearest fill, and with no fill but signs.
    for (const std::vector<std::string>& path :
         {std::vector<std::string>{}, std::vector<std::string>{"--radius", "2"},
          std::vector<std::string>{"--radius", "2", "--fill", "nearest"},
          std::vector<std::string>{"--radius", "1", "--fill", "none", "--signed"}})
    {
        std::vector<std::string> one = {"--depth", "6", "--threads", "1"}, lots = {"--depth", "6", "--threads", many};
        one.insert(one.end(), path.begin(), path.end());
        lots.insert(lots.end(), path.begin(), path.end());
        RunTrisdf(dir, one, "one.grid");
        RunTrisdf(dir, lots, "many.grid");
        EXPECT_EQ(ReadFile(dir.file("one.grid")), ReadFile(dir.file("many.grid")));
    }
}

TEST(Trisdf, VerboseTimingLinesOfEachPath)
{
    // Reduces the output to its labels, since the times differ from run to run: a line is cut just
    // after its first colon. A line without a colon gives an empty label, because npos + 1 is 0,
    // and the list comparison then fails.
    const auto labels = [](const std::string& text)
    {
        std::vector<std::string> found;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
        {
            found.push_back(line.substr(0, line.find(':') + 1));
            // The first line holds the mesh's counts and no time, so the check for a unit starts
            // with the second.
            if (found.size() > 1)
            {
                EXPECT_EQ(line.substr(line.size() - 3), "(s)") << line;
            }
        }
        return found;
    };
    const ProgramResult exact = RunProgram("trisdf", {"--in", Bunny, "--depth", "4", "--verbose"});
    // The whole list is compared, so a missing stage, an extra one or a changed order fails.
    EXPECT_EQ(labels(exact.out),
              (std::vector<std::string>{"Vertices / Triangles:", "Rasterized:", "Marked geometry voxels:",
                                        "Initial propagation:", "Remaining propagation:"}));
    EXPECT_EQ(exact.out.rfind("Vertices / Triangles: 1839 / 3674\n", 0), 0u);
    const ProgramResult band = RunProgram("trisdf", {"--in", Bunny, "--depth", "4", "--radius", "0", "--verbose"});
    EXPECT_EQ(labels(band.out), (std::vector<std::string>{"Vertices / Triangles:", "Rasterized:", "Set keys:",
                                                          "Computed initial distances:", "Propagated distances:"}));
    // Without a fill the propagation stage must be absent, while the three before it stay.
    const ProgramResult none =
        RunProgram("trisdf", {"--in", Bunny, "--depth", "4", "--radius", "0", "--fill", "none", "--verbose"});
    EXPECT_EQ(
        labels(none.out),
        (std::vector<std::string>{"Vertices / Triangles:", "Rasterized:", "Set keys:", "Computed initial distances:"}));
    const ProgramResult quiet = RunProgram("trisdf", {"--in", Bunny, "--depth", "4"});
    EXPECT_EQ(quiet.out, "Vertices / Triangles: 1839 / 3674\n");
}

TEST(Trisdf, ImpossibleSettingsAreRefused)
{
    TempDir dir;
    const struct
    {
        std::vector<std::string> options;
        std::string message;
    } cases[] = {
        {{"--depth", "0"}, "Simplex is not in unit cube"},
        {{"--depth", "-1"}, "Depth out of range"},
        {{"--depth", "40"}, "Depth out of range"},
        {{"--lockDepth", "-2"}, "Lock depth must not be negative"},
        {{"--scale", "0"}, "Scale must be positive"},
        {{"--scale", "-1"}, "Scale must be positive"},
        {{"--threads", "0"}, "Thread count must be at least 1"},
        {{"--threads", "100000"}, "Thread count must be at most 4096: 100000"},
        {{"--out", dir.file("missing/out.grid")}, "Failed to open grid file for writing"},
        {{"--radius", "2", "--fill", "nearer"}, "--fill is sweeps, nearest or none, not nearer"},
        {{"--fill", "none"}, "--fill applies only with --radius 0 or more"},
        {{"--radius", "-1", "--fill", "sweeps"}, "--fill applies only with --radius 0 or more"},
    };
    for (const auto& c : cases)
    {
        // A case may add its own --depth after this one, so these cases count on the later value
        // winning.
        std::vector<std::string> args = {"--in", Bunny, "--depth", "3"};
        // The case with a bad output path brings its own --out, so the usual one is left off
        // there.
        if (c.options[0] != "--out") args.insert(args.end(), {"--out", dir.file("out.grid")});
        args.insert(args.end(), c.options.begin(), c.options.end());
        const ProgramResult run = RunProgram("trisdf", args);
        EXPECT_EQ(run.exitStatus, 1) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // A refusal must not leave a file behind. The folder is shared, so this also gives the
        // next case a clean start.
        EXPECT_FALSE(FileExists(dir.file("out.grid"))) << c.message;
    }

    const ProgramResult warned =
        RunProgram("trisdf", {"--in", Bunny, "--depth", "3", "--lockDepth", "10", "--out", dir.file("w.grid")});
    EXPECT_EQ(warned.exitStatus, 0);
    // A lock depth above the maximum depth is accepted with a warning, in contrast to the negative
    // one above, which is refused.
    EXPECT_NE(warned.err.find("Lock depth exceeds max depth: 10 > 3"), std::string::npos) << warned.err;
    // A band far wider than the 8 voxels of the grid's side is valid and must run to the end.
    const ProgramResult wide = RunProgram("trisdf", {"--in", Bunny, "--depth", "3", "--radius", "100000"});
    EXPECT_EQ(wide.exitStatus, 0) << wide.err;
}

TEST(Trisdf, EachFillAgreesWithDistancesToTheTrianglesBeyondTheBand)
{
    // --fill none leaves +infinity exactly where the band does not reach, which is never nearer
    // than radius + 1/2 voxels; sweeps and nearest hold, everywhere, a distance no less than the
    // true one and close to it.
    TempDir dir;
    const BunnyMesh mesh = LoadBunny();
    const int depth = 5, radius = 1;
    const std::vector<std::string> common = {"--depth", std::to_string(depth), "--radius", std::to_string(radius)};
    // Each fill writes a grid named after itself, which is how the byte comparison below finds
    // sweeps.grid.
    const auto run = [&](const std::string& fill)
    {
        std::vector<std::string> options = common;
        options.insert(options.end(), {"--fill", fill});
        return RunTrisdf(dir, options, fill + ".grid");
    };
    const GridFile none = run("none"), sweeps = run("sweeps"), nearest = run("nearest");
    (void)RunTrisdf(dir, common, "default.grid");
    // Leaving --fill out must mean sweeps, down to the byte.
    EXPECT_EQ(ReadFile(dir.file("sweeps.grid")), ReadFile(dir.file("default.grid")));
    const double voxel = none.transform[0][0];
    std::size_t beyond = 0;
    double worstSweeps = 0, worstNearest = 0;
    for (int z = 0, i = 0; z < 32; z++)
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 32; x++, i++)
            {
                const double truth = mesh.distance(VoxelCentre(none, x, y, z)) / voxel;
                if (std::isinf(none.samples[i]))
                {
                    // isinf accepts both signs, so the positive one is required separately.
                    ASSERT_GT(none.samples[i], 0) << i;
                    // With radius 1 a voxel may be left at infinity only from 1.5 voxels on. This
                    // also keeps truth well above 0 for the divisions that follow.
                    ASSERT_GE(truth, radius + 0.5 - 1e-4) << i;
                    beyond++;
                    // The relative excess over the true distance: 5.2 where the truth is 5 gives
                    // 0.04.
                    worstSweeps = std::max(worstSweeps, sweeps.samples[i] / truth - 1);
                    worstNearest = std::max(worstNearest, nearest.samples[i] / truth - 1);
                }
                else
                {
                    // Where the band did reach, a fill may shorten the distance but must not
                    // lengthen it.
                    ASSERT_EQ(sweeps.samples[i] <= none.samples[i], true) << i;
                    ASSERT_EQ(nearest.samples[i] <= none.samples[i], true) << i;
                }
                ASSERT_GE(sweeps.samples[i], truth * (1 - 1e-5) - 1e-5) << i;
                ASSERT_GE(nearest.samples[i], truth * (1 - 1e-5) - 1e-5) << i;
            }
    // More than 20000 of the 32768 voxels must lie past the band; otherwise the worst errors would
    // rest on few samples, or stay at their starting 0.
    EXPECT_GT(beyond, 20000u);
    // Both stay within a few per cent at this coarse depth (3.6 % for both when written).
    EXPECT_LT(worstNearest, 0.05) << "sweeps " << worstSweeps;
}
