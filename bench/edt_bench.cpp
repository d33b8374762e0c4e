// SquaredEDT on generated masks: the boundary voxels of a ball and of a random blobby region, and
// every voxel outside a ball (what quor.edt of a ball computes), on cubes of 256 and 512 voxels
// per side, with one worker and with all of them; each either making a new output array every
// run (its first touch included) or writing into one array kept from run to run, as slicesdf does
// with the array of its labels. And GetSignedEDT, the whole of slicesdf's work after reading, on
// label volumes of the ball and the blobs (the copy of the labels that each run takes over is
// made outside the timing). SpacedEDT, the engine of anisotropic voxels, runs on the ball's and
// the blobs' masks with spacing 1 1 3, writing into a kept array, beside SquaredEDT's runs.
//
// Counters: "s" is the wall-clock seconds of one transform, "ns_per_voxel" the same divided by
// the voxel count. Run with --benchmark_repetitions=N to get medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include <omp.h>

#include "lib/distance/FeatureEDT.h"
#include "lib/distance/SignedLabelEDT.h"
#include "lib/distance/SpacedEDT.h"
#include "lib/distance/SquaredEDT.h"

using namespace Quor;

namespace
{
    enum Shape
    {
        Ball = 0,
        Blobs = 1,
        // Every voxel outside a ball of radius n / 3 a seed: what quor.edt of a ball computes,
        // with rows and columns full of seeds.
        Outside = 2
    };

    const char* ShapeName(Shape shape)
    {
        return shape == Ball ? "ball boundary" : shape == Blobs ? "blob boundary" : "outside a ball";
    }

    // Marks the voxels of `inside` that have a face neighbour outside it (or on the grid's border).
    template <typename Inside>
    RegularGrid<unsigned char, 3> BoundaryOf(unsigned int n, Inside inside)
    {
        RegularGrid<unsigned char, 3> in, mask;
        in.resize(n, n, n);
        mask.resize(n, n, n);
#pragma omp parallel for schedule(static)
        for (long long z = 0; z < n; z++)
            for (unsigned int y = 0; y < n; y++)
                for (unsigned int x = 0; x < n; x++) in(x, y, z) = inside(x, y, unsigned(z)) ? 1 : 0;
#pragma omp parallel for schedule(static)
        for (long long zz = 0; zz < n; zz++)
        {
            const unsigned int z = unsigned(zz);
            for (unsigned int y = 0; y < n; y++)
                for (unsigned int x = 0; x < n; x++)
                {
                    bool edge = false;
                    if (in(x, y, z))
                    {
                        if (x == 0 || y == 0 || z == 0 || x == n - 1 || y == n - 1 || z == n - 1)
                            edge = true;
                        else
                            edge = !in(x - 1, y, z) || !in(x + 1, y, z) || !in(x, y - 1, z) || !in(x, y + 1, z) ||
                                   !in(x, y, z - 1) || !in(x, y, z + 1);
                    }
                    mask(x, y, z) = edge ? 1 : 0;
                }
        }
        return mask;
    }

    RegularGrid<unsigned char, 3> MakeMask(Shape shape, unsigned int n)
    {
        if (shape == Outside)
        {
            const double c = 0.5 * (n - 1), r = n / 3.0;
            RegularGrid<unsigned char, 3> mask;
            mask.resize(n, n, n);
#pragma omp parallel for schedule(static)
            for (long long z = 0; z < n; z++)
                for (unsigned int y = 0; y < n; y++)
                    for (unsigned int x = 0; x < n; x++)
                        mask(x, y, unsigned(z)) = (x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c) > r * r;
            return mask;
        }
        if (shape == Ball)
        {
            const double c = 0.5 * (n - 1), r = 0.4 * n;
            return BoundaryOf(n, [=](unsigned int x, unsigned int y, unsigned int z)
                              { return (x - c) * (x - c) + (y - c) * (y - c) + (z - c) * (z - c) <= r * r; });
        }
        // A smooth random field as a sum of separable waves; the region is where it is positive.
        constexpr int Waves = 6;
        std::mt19937 random(12345);
        std::uniform_real_distribution<double> frequency(1.5, 6.0), phase(0.0, 6.2831853);
        std::vector<std::vector<double>> table(3 * Waves, std::vector<double>(n));
        for (auto& axis : table)
        {
            const double f = frequency(random), p = phase(random);
            for (unsigned int i = 0; i < n; i++) axis[i] = std::sin(6.2831853 * f * i / n + p);
        }
        return BoundaryOf(n,
                          [&](unsigned int x, unsigned int y, unsigned int z)
                          {
                              double sum = 0.15;
                              for (int w = 0; w < Waves; w++)
                                  sum += table[3 * w][x] * table[3 * w + 1][y] * table[3 * w + 2][z];
                              return sum > 0;
                          });
    }

    // The region as labels: red inside, black outside, as slicesdf stacks them.
    constexpr unsigned int Red = 0xFF0000;
    RegularGrid<unsigned int, 3> MakeLabels(Shape shape, unsigned int n)
    {
        // The mask's boundary voxels are the region's; filling each row between them gives the
        // region back for these shapes closely enough to time the transform on.
        const RegularGrid<unsigned char, 3> mask = MakeMask(shape, n);
        RegularGrid<unsigned int, 3> labels;
        labels.resize(n, n, n);
#pragma omp parallel for schedule(static)
        for (long long z = 0; z < n; z++)
            for (unsigned int y = 0; y < n; y++)
            {
                const std::size_t row = mask.index(0, y, unsigned(z));
                unsigned int first = n, last = 0;
                for (unsigned int x = 0; x < n; x++)
                    if (mask[row + x]) first = std::min(first, x), last = x;
                for (unsigned int x = 0; x < n; x++) labels[row + x] = first <= x && x <= last ? Red : 0u;
            }
        return labels;
    }

    // Masks are built once per shape and size and shared by the runs.
    const RegularGrid<unsigned char, 3>& CachedMask(Shape shape, unsigned int n)
    {
        static std::map<std::pair<int, unsigned int>, std::unique_ptr<RegularGrid<unsigned char, 3>>> cache;
        auto& slot = cache[{shape, n}];
        if (!slot) slot = std::make_unique<RegularGrid<unsigned char, 3>>(MakeMask(shape, n));
        return *slot;
    }

    // The figures of a run over an n^3 grid that took `seconds` in all its iterations.
    void SetFigures(benchmark::State& state, double seconds, unsigned int n, int threads, const char* label)
    {
        const double runs = double(state.iterations());
        const double voxels = double(n) * n * n;
        state.counters["s"] = seconds / runs;
        state.counters["ns_per_voxel"] = seconds / runs / voxels * 1e9;
        state.counters["threads"] = threads;
        state.SetLabel(label);
    }

    void SquaredEDTBench(benchmark::State& state)
    {
        const Shape shape = Shape(state.range(0));
        const unsigned int n = unsigned(state.range(1));
        const int threads = state.range(2) ? int(state.range(2)) : omp_get_num_procs();
        const bool reuse = state.range(3) != 0;
        const int previous = omp_get_max_threads();
        omp_set_num_threads(omp_get_num_procs());
        const auto& mask = CachedMask(shape, n);
        omp_set_num_threads(threads);

        double seconds = 0;
        RegularGrid<unsigned int, 3> kept;
        if (reuse) kept = SquaredEDT(mask); // touched once, outside the timing
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            RegularGrid<unsigned int, 3> out =
                reuse ? SquaredEDT(mask, Quor::Report::Silent(), std::move(kept)) : SquaredEDT(mask);
            benchmark::DoNotOptimize(out.samples());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (reuse) kept = std::move(out);
        }
        omp_set_num_threads(previous);
        SetFigures(state, seconds, n, threads, ShapeName(shape));
    }

    void SpacedEDTBench(benchmark::State& state)
    {
        const Shape shape = Shape(state.range(0));
        const unsigned int n = unsigned(state.range(1));
        const int threads = state.range(2) ? int(state.range(2)) : omp_get_num_procs();
        const std::array<double, 3> spacing = {1, 1, 3};
        const int previous = omp_get_max_threads();
        omp_set_num_threads(omp_get_num_procs());
        const auto& mask = CachedMask(shape, n);
        omp_set_num_threads(threads);

        double seconds = 0;
        RegularGrid<unsigned int, 3> kept = SpacedEDT(mask, spacing); // touched once, outside the timing
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            RegularGrid<unsigned int, 3> out = SpacedEDT(mask, spacing, Quor::Report::Silent(), std::move(kept));
            benchmark::DoNotOptimize(out.samples());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            kept = std::move(out);
        }
        omp_set_num_threads(previous);
        SetFigures(state, seconds, n, threads,
                   shape == Ball ? "ball boundary, spacing 1 1 3" : "blob boundary, spacing 1 1 3");
    }

    // The feature transforms on the masks of SquaredEDTBench, the indices into one array kept from
    // run to run: spacing 0 is SquaredFeatureEDT, 1 SpacedFeatureEDT with spacing 1 1 3.
    void FeatureEDTBench(benchmark::State& state)
    {
        const Shape shape = Shape(state.range(0));
        const unsigned int n = unsigned(state.range(1));
        const int threads = state.range(2) ? int(state.range(2)) : omp_get_num_procs();
        const bool spaced = state.range(3) != 0;
        const int previous = omp_get_max_threads();
        omp_set_num_threads(omp_get_num_procs());
        const auto& mask = CachedMask(shape, n);
        omp_set_num_threads(threads);

        std::vector<std::uint32_t> nearest(mask.sampleCount());
        double seconds = 0;
        for (auto _ : state)
        {
            const auto start = std::chrono::steady_clock::now();
            RegularGrid<unsigned int, 3> out =
                spaced ? SpacedFeatureEDT(mask, {1, 1, 3}, nearest.data()) : SquaredFeatureEDT(mask, nearest.data());
            benchmark::DoNotOptimize(out.samples());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        omp_set_num_threads(previous);
        SetFigures(state, seconds, n, threads, ShapeName(shape));
    }

    void SignedLabelEDTBench(benchmark::State& state)
    {
        const Shape shape = Shape(state.range(0));
        const unsigned int n = unsigned(state.range(1));
        const int threads = state.range(2) ? int(state.range(2)) : omp_get_num_procs();
        const int previous = omp_get_max_threads();
        omp_set_num_threads(omp_get_num_procs());
        const RegularGrid<unsigned int, 3> labels = MakeLabels(shape, n);
        omp_set_num_threads(threads);

        double seconds = 0;
        RegularGrid<unsigned int, 3> copy;
        copy.resize(labels.res);
        for (auto _ : state)
        {
            if (!copy.samples()) copy.resize(labels.res);
            std::copy(labels.samples(), labels.samples() + labels.sampleCount(), copy.samples());
            const auto start = std::chrono::steady_clock::now();
            RegularGrid<unsigned int, 3> out = GetSignedEDT(std::move(copy), Red);
            benchmark::DoNotOptimize(out.samples());
            seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            copy = std::move(out); // the next run's labels go into the same array
        }
        omp_set_num_threads(previous);
        SetFigures(state, seconds, n, threads, shape == Ball ? "ball labels" : "blob labels");
    }
} // namespace

// Arguments: shape (0 ball, 1 blobs, 2 outside a ball), side, worker count (0: all processors), output array
// (0 new each run, 1 kept).
BENCHMARK(SquaredEDTBench)
    ->ArgNames({"shape", "side", "threads", "reuse"})
    ->ArgsProduct({{Ball, Blobs, Outside}, {256, 512}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Arguments: shape (0 ball, 1 blobs), side, worker count (0: all processors).
BENCHMARK(SpacedEDTBench)
    ->ArgNames({"shape", "side", "threads"})
    ->ArgsProduct({{Ball, Blobs}, {256, 512}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Arguments: shape (0 ball, 1 blobs, 2 outside a ball), side, worker count (0: all processors), spacing (0 none,
// 1 spacing 1 1 3).
BENCHMARK(FeatureEDTBench)
    ->ArgNames({"shape", "side", "threads", "spacing"})
    ->ArgsProduct({{Ball, Blobs, Outside}, {256, 512}, {1, 0}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// Arguments: shape (0 ball, 1 blobs), side, worker count (0: all processors).
BENCHMARK(SignedLabelEDTBench)
    ->ArgNames({"shape", "side", "threads"})
    ->ArgsProduct({{Ball, Blobs}, {256, 512}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

BENCHMARK_MAIN();
