#!/usr/bin/env bash
# Fuzzes the help library loader with libFuzzer for a bounded time (default 60 seconds):
#   bash fuzz/helpview/run.sh [seconds]
# Builds with clang outside CMake: clang has no CP932 execution character set, so the program's
# message texts stay UTF-8 here, which the loader's safety does not depend on. Inputs that crash
# or hang land in fuzz/helpview/findings/; copy each into tests/helpview/data/ so that the tests
# replay it from then on.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-60}
. "$here/../common.sh"
work=${ZOL_FUZZ_DIR:-$top/build-fuzz}
mkdir -p "$work/corpus" "$here/findings"
fuzz_build "$work/helpview_fuzz" "$here/fuzz_loader.cpp" "$top"/helpview/{library,page,viewer}.cpp \
  "$top"/platform/dos/*.cpp
cp -n "$here"/corpus/* "$top"/tests/helpview/data/* "$work/corpus/" 2>/dev/null || true
"$work/helpview_fuzz" "$work/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -artifact_prefix="$here/findings/"
