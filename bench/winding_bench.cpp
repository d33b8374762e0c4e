// The inside/outside classification of trisdf --signed: the winding-number tree's construction and
// ClassifyVoxels over every voxel of a 2^depth grid, on the subdivided bunny (bunny4.ply, written
// by make_bench_inputs) fitted into the unit cube as trisdf fits it (scale 2), with one worker and
// with all of them. The mesh is read from $QUOR_BENCH_INPUTS/bunny4.ply (default /tmp/wn).
//
// Counters: "s" is the wall-clock seconds of one run, "uncertain" the voxels within 0.1 of 1/2,
// "inside" the voxels inside. Run with --benchmark_repetitions=N to get medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <omp.h>

#include "lib/mesh/GridFrames.h"
#include "lib/mesh/Rasterizer.h"
#include "lib/mesh/SimplicialComplex.h"
#include "lib/mesh/WindingNumber.h"
#include "lib/ply/Ply.h"
#include "lib/ply/PlyVertexData.h"

using namespace Quor;

namespace
{
    struct Mesh
    {
        std::vector<Point<double, 3>> vertices;
        std::vector<SimplexIndex<2, int>> triangles;
        std::unique_ptr<IndexedSimplicialComplex<double, 3, 2, int>> indexed;
        std::unique_ptr<TransformedSimplicialComplex<double, 3, 2>> unitCube;
    };

    Mesh& Bunny()
    {
        static Mesh mesh = []
        {
            Mesh m;
            const char* folder = std::getenv("QUOR_BENCH_INPUTS");
            const std::string path = std::string(folder ? folder : "/tmp/wn") + "/bunny4.ply";
            int format = 0;
            PLY::ReadTriangles(path, VertexFactory::PositionFactory<double, 3>(VertexFactory::DOUBLE), m.vertices,
                               m.triangles, format);
            m.indexed = std::make_unique<IndexedSimplicialComplex<double, 3, 2, int>>(m.vertices, m.triangles);
            m.unitCube = std::make_unique<TransformedSimplicialComplex<double, 3, 2>>(
                *m.indexed, Rasterizer<double, 3>::_ModelToUnitCube(*m.indexed, 2.0));
            return m;
        }();
        return mesh;
    }

    int Threads(int arg) { return arg ? arg : omp_get_num_procs(); }

    void BM_TreeBuild(benchmark::State& state)
    {
        Mesh& mesh = Bunny();
        omp_set_num_threads(Threads(static_cast<int>(state.range(0))));
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            WindingNumberTree tree(*mesh.unitCube);
            benchmark::DoNotOptimize(tree.size());
            state.counters["s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
    }

    void BM_Classify(benchmark::State& state)
    {
        Mesh& mesh = Bunny();
        const int depth = static_cast<int>(state.range(0));
        omp_set_num_threads(Threads(static_cast<int>(state.range(1))));
        const unsigned int n = 1u << depth;
        bool inverted = false;
        const XForm<double, 4> gridToUnitCube = UnitCubeToGrid(depth).Inverse(inverted);
        const RegularGrid<unsigned char, 3> none;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            const WindingNumberTree tree(*mesh.unitCube);
            const InsideVoxels result = ClassifyVoxels(tree, {n, n, n}, gridToUnitCube, none);
            state.counters["s"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            state.counters["uncertain"] = static_cast<double>(result.uncertain);
            std::uint64_t inside = 0;
            for (std::size_t i = 0; i < result.inside.sampleCount(); i++) inside += result.inside[i];
            state.counters["inside"] = static_cast<double>(inside);
        }
    }
} // namespace

BENCHMARK(BM_TreeBuild)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Classify)
    ->Args({7, 0})
    ->Args({8, 0})
    ->Args({9, 1})
    ->Args({9, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

BENCHMARK_MAIN();
