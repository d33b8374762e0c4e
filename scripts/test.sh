#!/usr/bin/env bash
# Checks that every C++ file is formatted, then builds and runs the whole test suite twice, a
# normal optimised build and a build under AddressSanitizer and UndefinedBehaviorSanitizer (with
# leak checking), and between the two runs each fuzz target over its seed corpus for a short
# fixed time. The Python grid reader's tests
# run after the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/format.sh --check

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Python grid reader, with Debian's numpy, against grids the fresh build writes.
PYTHONDONTWRITEBYTECODE=1 QUOR_BIN_DIR="$PWD/build/bin" /usr/bin/python3 -m unittest discover -s python -p 'test_*.py'

bash scripts/fuzz.sh

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_SANITIZE=ON -DQUOR_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
