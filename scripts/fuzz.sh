#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each over a scratch copy of its seed corpus
# (tests/fuzz/corpus/<name>/) for a fixed time: QUOR_FUZZ_SECONDS, 30 by default. Any crash,
# leak, hang or sanitizer report fails the run and leaves the input in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${QUOR_FUZZ_SECONDS:-30}
bash scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_COMPILER=clang -DQUOR_FUZZ=ON -DQUOR_BUILD_TESTS=OFF -DQUOR_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$(nproc)"

findings="$PWD/build-fuzz/findings"
mkdir -p "$findings"
status=0
for target in build-fuzz/bin/*_fuzz; do
  name=$(basename "$target" _fuzz)
  corpus=$(mktemp -d)
  if [ -d "tests/fuzz/corpus/$name" ]; then cp -r "tests/fuzz/corpus/$name/." "$corpus/"; fi
  echo "== fuzzing $name for ${seconds}s"
  if ! (cd "$findings" && "$OLDPWD/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -close_fd_mask=3 -print_final_stats=1 "$corpus" 2>&1 | tail -n 12); then
    echo "== $name: the fuzzer found a problem; the input is in $findings"
    status=1
  fi
  rm -rf "$corpus"
done
exit $status
