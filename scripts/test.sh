#!/usr/bin/env bash
# Checks that every C++ file is formatted, then builds and runs the whole test suite twice, a
# normal optimised build and a build under AddressSanitizer and UndefinedBehaviorSanitizer (with
# leak checking), and between the two runs each fuzz target over its seed corpus for a short
# fixed time. The Python grid reader's tests and the Python module's (python/tests/, with pytest)
# run after the normal build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

bash scripts/format.sh --check

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUOR_BUILD_PYTHON=ON
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

# The Python grid reader, with Debian's numpy, against grids the fresh build writes.
# (Named, not discovered: discovery would import python/quor/, which lacks the built extension.)
(cd python && PYTHONDONTWRITEBYTECODE=1 QUOR_BIN_DIR="$PWD/../build/bin" /usr/bin/python3 -m unittest test_quorgrid)
# The module quor against the programs' files, scipy and bad arguments.
PYTHONDONTWRITEBYTECODE=1 QUOR_BIN_DIR="$PWD/build/bin" QUOR_PYTHON_DIR="$PWD/build/python" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

# Nine targets: 15 s each keeps the whole command near ten minutes (fuzz.sh alone runs 30 s).
QUOR_FUZZ_SECONDS=${QUOR_FUZZ_SECONDS:-15} bash scripts/fuzz.sh

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_SANITIZE=ON -DQUOR_BUILD_BENCH=OFF
cmake --build build-sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-sanitize --output-on-failure -j "$jobs"
