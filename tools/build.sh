#!/usr/bin/env bash
# Configures and builds the suite into build/ (or the folder given as $1, with extra CMake options after it)
# for the tests: with the test hooks (ZOL_TEST_HOOKS), unless an option after $1 turns them off.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$top/build}
shift || true
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOL_TEST_HOOKS=ON "$@"
cmake --build "$dir" -j"$(nproc)"
