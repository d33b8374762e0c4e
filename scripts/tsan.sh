#!/usr/bin/env bash
# Runs the tests of the parallel stages (engine, signed label EDT, errors carried out of parallel
# regions, rasterizer, distance sweeps, winding numbers and mesh closure, the programs)
# under ThreadSanitizer, built with clang and its OpenMP run time, whose Archer tool tells the
# sanitizer about OpenMP's own synchronisation.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DQUOR_TSAN=ON -DQUOR_BUILD_BENCH=OFF
cmake --build build-tsan -j "$(nproc)"
export TSAN_OPTIONS="halt_on_error=1 ignore_noninstrumented_modules=1 allocator_may_return_null=1 suppressions=$PWD/tests/tsan.supp"
ctest --test-dir build-tsan --output-on-failure -j "$(nproc)" -R '^(SquaredEDT|SignedLabelEDT|ParallelErrors|Meshes/WindingNumber|WindingNumber|MeshClosure|Saito|Danielsson|NearestTriangles|SweepVolume|GetMeshEDT|Rasterize|Report|Slicesdf|Trisdf|SpacedEDT|FeatureEDT|SpacedFeatureEDT|MultiLabel|EDTPasses|OutOfCore|BandFill|BandSearch|OccupancyPyramid|MeshEDTTriangles|MeshWalk|MeshAdjacency)'
