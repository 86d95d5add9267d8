#!/usr/bin/env bash
# Formats every C++ source of the repository with the committed .clang-format (the generated code
# page table excepted); with --check, lists the files that differ and fails instead.
set -euo pipefail
cd "$(dirname "$0")/.."
files=$(git ls-files '*.cpp' '*.h' | grep -v '^platform/dos/cp932_table.cpp$')
if [ "${1:-}" = "--check" ]; then
  bad=0
  for f in $files; do
    clang-format "$f" | cmp -s - "$f" || { echo "$f"; bad=1; }
  done
  exit $bad
fi
echo "$files" | xargs clang-format -i
