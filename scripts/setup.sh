#!/usr/bin/env bash
# Installs what is missing, builds the programs and the Python module quor (build/python/quor/)
# and runs the programs on the sample data in data/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOR_BUILD_PYTHON=ON
cmake --build build

mkdir -p results
echo "== slicesdf on the sample stack (red ball, 16 slices of 32x32) =="
./build/bin/slicesdf --in data/stack/slices.txt --id 255 0 0 --out results/stack.grid
echo "== trisdf on the Stanford bunny: exact distances between voxel centres, 256^3 =="
./build/bin/trisdf --in data/bunny.ply --depth 8 --out results/bunny_exact.grid
echo "== trisdf on the Stanford bunny: distances to the triangles, band of 3 voxels, 128^3 =="
./build/bin/trisdf --in data/bunny.ply --depth 7 --radius 3 --out results/bunny_band.grid
echo "Results are in results/."
echo "The Python module: PYTHONPATH=$PWD/build/python /usr/bin/python3 -c 'import quor'"
