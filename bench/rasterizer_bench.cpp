// Rasterizing a finely triangulated sphere (about a million small triangles) at depths 8 and 9,
// on one thread and on every processor. Wall-clock time per call; report medians of
// repetitions, e.g. --benchmark_repetitions=5 --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <omp.h>

#include "lib/mesh/Rasterizer.h"

using namespace Quor;

namespace
{
    // The triangles hold positions in the vertex array, so the two arrays belong together and the
    // vertex order must not change once the triangles are made.
    struct SphereMesh
    {
        std::vector<Point<double, 3>> vertices;
        std::vector<SimplexIndex<2, int>> triangles;
    };

    // Unit sphere from `rings` latitude bands of `segments` quads each, the two caps as fans:
    // 2 * segments * (rings - 1) triangles.
    SphereMesh MakeSphere(int rings, int segments)
    {
        const double pi = std::acos(-1.0);
        SphereMesh mesh;
        // The vertex order is fixed: north pole at 0, then the circles from north to south, then
        // the south pole. The ring lambda below depends on it.
        mesh.vertices.push_back(Point<double, 3>{{0, 0, 1}});
        // Only the circles strictly between the poles are generated; at r = 0 or r = rings all the
        // points of a circle would fall together.
        for (int r = 1; r < rings; r++)
        {
            const double theta = pi * r / rings;
            for (int s = 0; s < segments; s++)
            {
                const double phi = 2 * pi * s / segments;
                mesh.vertices.push_back(Point<double, 3>{
                    {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), std::cos(theta)}});
            }
        }
        mesh.vertices.push_back(Point<double, 3>{{0, 0, -1}});
        const int south = static_cast<int>(mesh.vertices.size()) - 1;
        // The leading 1 skips the north pole, and the modulo closes the seam: with 1000 segments,
        // ring(1, 1000) is 1, the same vertex as ring(1, 0).
        const auto ring = [&](int r, int s) { return 1 + (r - 1) * segments + (s % segments); };
        for (int s = 0; s < segments; s++) mesh.triangles.push_back({{0, ring(1, s), ring(1, s + 1)}});
        // There are rings - 2 bands between neighbouring circles, each quad split in two. Caps and
        // bands list their corners counterclockwise as seen from outside, so the whole surface is
        // oriented alike.
        for (int r = 1; r + 1 < rings; r++)
            for (int s = 0; s < segments; s++)
            {
                mesh.triangles.push_back({{ring(r, s), ring(r + 1, s), ring(r + 1, s + 1)}});
                mesh.triangles.push_back({{ring(r, s), ring(r + 1, s + 1), ring(r, s + 1)}});
            }
        for (int s = 0; s < segments; s++)
            mesh.triangles.push_back({{ring(rings - 1, s), south, ring(rings - 1, s + 1)}});
        return mesh;
    }

    const SphereMesh& Sphere()
    {
        // Gives 2 * 1000 * 499 = 998,000 triangles on 499,002 vertices, built once and shared by
        // the benchmarks.
        static const SphereMesh mesh = MakeSphere(500, 1000);
        return mesh;
    }

    // Arguments: depth, thread count (0 for every processor).
    void BM_Rasterize(benchmark::State& state)
    {
        const SphereMesh& mesh = Sphere();
        // Built ahead of the loop, so the timing covers the rasterizer and not the setup of its
        // input.
        const IndexedSimplicialComplex<double, 3, 2, int> complex(mesh.vertices, mesh.triangles);
        const int depth = static_cast<int>(state.range(0));
        const int threads = state.range(1) ? static_cast<int>(state.range(1)) : omp_get_num_procs();
        // The OpenMP thread setting outlasts this function, so it is put back after the loop;
        // otherwise the next benchmark would start with this one's count.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        std::size_t pieces = 0;
        for (auto _ : state)
        {
            RasterGrid grid = Rasterizer<double, 3>::Rasterize(complex, depth, 4, 2).grid;
            state.PauseTiming();
            // Reset in each pass, so the counter reports the total list length of one grid and not
            // a sum over the iterations.
            pieces = 0;
            for (std::size_t i = 0; i < grid.sampleCount(); i++) pieces += grid[i].size();
            benchmark::DoNotOptimize(pieces);
            {
                RasterGrid released = std::move(grid); // the grid's release stays outside the timing
            }
            state.ResumeTiming();
        }
        omp_set_num_threads(saved);
        state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
        state.counters["pieces"] = static_cast<double>(pieces);
        // Reports the resolved number, so a run registered with 0 shows how many threads were
        // asked for.
        state.counters["threads"] = threads;
    }

    // The two lean outputs on the same sphere: marks only (exact path) and the sparse triangle
    // lists of the occupied voxels (banded path). Arguments as above.
    template <bool Sparse>
    void BM_RasterizeLean(benchmark::State& state)
    {
        const SphereMesh& mesh = Sphere();
        const IndexedSimplicialComplex<double, 3, 2, int> complex(mesh.vertices, mesh.triangles);
        const int depth = static_cast<int>(state.range(0));
        const int threads = state.range(1) ? static_cast<int>(state.range(1)) : omp_get_num_procs();
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        double entries = 0;
        for (auto _ : state)
        {
            if constexpr (Sparse)
            {
                VoxelTriangles lists = Rasterizer<double, 3>::RasterizeTriangles(complex, depth, 2).grid;
                entries = static_cast<double>(lists.triangles.size());
                state.PauseTiming();
                {
                    VoxelTriangles released = std::move(lists);
                }
                state.ResumeTiming();
            }
            else
            {
                RegularGrid<unsigned char, 3> marks = Rasterizer<double, 3>::RasterizeMarks(complex, depth, 2).grid;
                // No counter reads the marks, so this is what keeps the result observable to the
                // optimizer.
                benchmark::DoNotOptimize(marks.samples());
                state.PauseTiming();
                {
                    RegularGrid<unsigned char, 3> released = std::move(marks);
                }
                state.ResumeTiming();
            }
        }
        omp_set_num_threads(saved);
        state.counters["triangles"] = static_cast<double>(mesh.triangles.size());
        if (Sparse) state.counters["entries"] = entries;
        state.counters["threads"] = threads;
    }

    // The share of the above spent making the R^3 empty lists, which happens on one thread.
    void BM_EmptyListGrid(benchmark::State& state)
    {
        // Depth 8 gives 256 cells a side and 16,777,216 lists; depth 9 gives 512 and 134,217,728.
        const unsigned int res = 1u << state.range(0);
        for (auto _ : state)
        {
            RasterGrid grid;
            grid.resize(res, res, res);
            benchmark::DoNotOptimize(grid.samples());
            state.PauseTiming();
            {
                RasterGrid released = std::move(grid);
            }
            state.ResumeTiming();
        }
    }
} // namespace

BENCHMARK(BM_EmptyListGrid)->Arg(8)->Arg(9)->ArgName("depth")->Unit(benchmark::kMillisecond)->UseRealTime();

// The product yields four runs: each depth with one thread and with every processor. Real time is
// used because the main thread's CPU time would miss the work of the other threads, while the
// process-wide CPU measure adds them all up, so the two columns together show how well the work
// spreads.
BENCHMARK(BM_Rasterize)
    ->ArgsProduct({{8, 9}, {1, 0}})
    ->ArgNames({"depth", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The explicit name replaces the template's own in reports and in name filters.
BENCHMARK_TEMPLATE(BM_RasterizeLean, false)
    ->Name("BM_RasterizeMarks")
    ->ArgsProduct({{8, 9}, {1, 0}})
    ->ArgNames({"depth", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_TEMPLATE(BM_RasterizeLean, true)
    ->Name("BM_RasterizeTriangles")
    ->ArgsProduct({{8, 9}, {1, 0}})
    ->ArgNames({"depth", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
