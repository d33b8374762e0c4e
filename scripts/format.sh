#!/usr/bin/env bash
# Formats every C++ file of the repository with the committed .clang-format (clang-format 14, as
# Debian 12 ships it). With --check it changes nothing and fails, naming the files, when any file
# is not formatted: the test command runs it that way.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files '*.cpp' '*.h')
if [ "${1:-}" = "--check" ]; then
  unformatted=()
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if [ ${#unformatted[@]} -ne 0 ]; then
    echo "Not formatted (run bash scripts/format.sh): ${unformatted[*]}" >&2
    exit 1
  fi
  exit 0
fi
clang-format -i "${files[@]}"
