// The band stage of trisdf's banded path (SearchBand) on data/bunny.ply fitted into the 2^depth cube
// as trisdf fits it (scale 2), for a range of radii, beside the walk over the whole table for every
// band voxel (NearestInBox, the search before the occupancy pyramid) where that walk ends in
// reasonable time, and the search storing distances and triangles (SearchBandRoots). All run on
// every processor.
//
// Arguments: depth, radius. Counters: "band" the band's voxel count, "s" the wall-clock seconds of
// one run, "ns/voxel" those seconds per band voxel. Run with --benchmark_repetitions=N for medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/distance/MeshGrid.h"
#include "lib/distance/banded/Band.h"
#include "lib/distance/banded/BandSearch.h"
#include "lib/distance/banded/NeighborTable.h"
#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"

using namespace Quor;

namespace
{
    // What one search needs besides the band and the table. Both members come from the same mesh
    // at one depth, and the records are expressed in the raster's own frame, so the two must not
    // be mixed between depths.
    struct Prepared
    {
        MeshRaster<VoxelTriangles> raster;
        std::vector<CompactTriangle> records;
    };

    // Reads and rasterizes the mesh on the first call for a depth and returns the stored copy
    // afterwards. The reference stays valid until the program exits, as entries are never removed.
    // The map has no lock, so call this outside parallel regions.
    const Prepared& Bunny(int depth)
    {
        static std::map<int, std::unique_ptr<Prepared>> cache;
        std::unique_ptr<Prepared>& slot = cache[depth];
        if (!slot)
        {
            std::vector<Point<double, 3>> vertices;
            std::vector<SimplexIndex<2, int>> triangles;
            int format = 0;
            PLY::ReadTriangles(std::string(QUOR_SOURCE_DIR) + "/data/bunny.ply",
                               VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), vertices, triangles,
                               format);
            const IndexedSimplicialComplex<double, 3, 2, int> mesh(vertices, triangles);
            MeshGridOptions options;
            options.depth = depth;
            options.scale = 2;
            // The cache is keyed by depth alone, which works because the raster is built with this
            // fixed radius whatever radius a benchmark asks for.
            options.radius = 0;
            slot = std::make_unique<Prepared>(
                Prepared{RasterizeMeshTriangles(mesh, ValidatedOptions(mesh, options), Report::Silent()), {}});
            // Needs the slot filled first, since the transform is read from the stored raster.
            // Record i then describes triangle i of the mesh.
            const TransformedSimplicialComplex<double, 3, 2> frame(mesh, slot->raster.frame.modelToFrame);
            for (std::size_t i = 0; i < frame.size(); i++)
                slot->records.push_back(CompactTriangle::Of(TriangleKey(frame[i])));
        }
        return *slot;
    }

    // Shared frame of the benchmarks: everything up to the loop is set up once and untimed, and
    // only the call to `search` lies between the two clock readings.
    template <typename Search>
    void Run(benchmark::State& state, Search search)
    {
        const Prepared& bunny = Bunny(static_cast<int>(state.range(0)));
        const VoxelTriangles& sparse = bunny.raster.grid;
        const std::vector<NeighborOffset> table =
            NeighborTable(static_cast<unsigned int>(state.range(1)), sparse.res, bunny.raster.frame.spacing);
        // The largest offset along any axis decides how wide the band is. The comparison is
        // signed, so negative components do not count, and an empty table gives 0.
        std::int64_t reach = 0;
        for (const NeighborOffset& o : table) reach = std::max<std::int64_t>({reach, o.dx, o.dy, o.dz});
        // One bit per voxel, packed in 64-bit words, so the population counts add up to the band's
        // voxel count.
        const std::vector<std::uint64_t> band = Band(sparse, reach);
        std::uint64_t voxels = 0;
        for (const std::uint64_t word : band) voxels += static_cast<std::uint64_t>(std::popcount(word));
        // Widening the first factor makes the whole product 64-bit; a cube of 2048 a side has 2^33
        // voxels, too many for 32 bits.
        std::vector<NearestTriangle> samples(std::size_t(sparse.res[0]) * sparse.res[1] * sparse.res[2]);
        double seconds = 0;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            search(samples.data(), sparse, bunny, band, table);
            // Overwritten by each iteration, so the counters below describe the last one, while
            // the benchmark's own time covers them all.
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.SetIterationTime(seconds);
            benchmark::DoNotOptimize(samples.data());
        }
        state.counters["band"] = static_cast<double>(voxels);
        state.counters["s"] = seconds;
        state.counters["ns/voxel"] = seconds * 1e9 / static_cast<double>(voxels);
    }

    void BM_SearchBand(benchmark::State& state)
    {
        Run(state,
            [](NearestTriangle* samples, const VoxelTriangles& sparse, const Prepared& bunny,
               const std::vector<std::uint64_t>& band, const std::vector<NeighborOffset>& table) {
                SearchBand(samples, sparse, bunny.raster.frame.spacing, band, table, bunny.records.data(),
                           bunny.records.size());
            });
    }

    // The same search storing what --fill none writes: distances in voxel units and triangles.
    void BM_SearchBandRoots(benchmark::State& state)
    {
        // Fetched here only to size the outputs; Run gets the same cached entry.
        const Prepared& bunny = Bunny(static_cast<int>(state.range(0)));
        const std::size_t voxels =
            std::size_t(bunny.raster.grid.res[0]) * bunny.raster.grid.res[1] * bunny.raster.grid.res[2];
        std::vector<float> roots(voxels);
        std::vector<int> named(voxels);
        const float side = static_cast<float>(bunny.raster.grid.res[0]);
        Run(state,
            [&](NearestTriangle*, const VoxelTriangles& sparse, const Prepared& prepared,
                const std::vector<std::uint64_t>& band, const std::vector<NeighborOffset>& table)
            {
                SearchBandRoots(roots.data(), named.data(), side, sparse, prepared.raster.frame.spacing, band, table,
                                prepared.records.data(), prepared.records.size());
                // Run guards only its own sample array, which this search leaves untouched.
                benchmark::DoNotOptimize(roots.data());
            });
    }

    // The walk over the whole table for every band voxel, rows shared as SearchBand shares them.
    void BM_Walk(benchmark::State& state)
    {
        Run(state,
            [](NearestTriangle* samples, const VoxelTriangles& sparse, const Prepared& bunny,
               const std::vector<std::uint64_t>& band, const std::vector<NeighborOffset>& table)
            {
                const std::int64_t n0 = sparse.res[0], n1 = sparse.res[1], rows = n1 * sparse.res[2];
                const std::int64_t words = static_cast<std::int64_t>(sparse.wordsPerRow);
#pragma omp parallel
                {
                    // Declared inside the parallel region, so each thread has its own marks and
                    // reuses them from row to row.
                    SearchMarks marks(bunny.records.size());
#pragma omp for schedule(dynamic, 16)
                    // A row index combines y and z: with n1 = 128, row 300 is y = 44, z = 2.
                    // Within the row, x = 70 is bit 6 of word 1. Threads write disjoint rows, and
                    // dynamic chunks of 16 even out rows with few or many band voxels.
                    for (std::int64_t row = 0; row < rows; row++)
                        for (std::int64_t x = 0; x < n0; x++)
                            samples[row * n0 + x] =
                                (band[row * words + (x >> 6)] >> (x & 63)) & 1
                                    ? NearestInBox(x, row % n1, row / n1, sparse, bunny.raster.frame.spacing, table,
                                                   bunny.records.data(), marks)
                                    : NearestTriangle::None();
                }
            });
    }
} // namespace

// Manual time is required because Run reports each iteration's duration itself.
BENCHMARK(BM_SearchBand)
    ->ArgsProduct({{7}, {1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 128}})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// These radii also appear in the list above, so the results compare directly.
BENCHMARK(BM_SearchBandRoots)->ArgsProduct({{7}, {1, 3, 8}})->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Walk)->ArgsProduct({{7}, {1, 2, 3, 4, 6, 8, 12, 16}})->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
