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
if ! command -v clang++ >/dev/null; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get install -y clang
fi
work=${ZOL_FUZZ_DIR:-$top/build-fuzz}
mkdir -p "$work/corpus" "$here/findings"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$top" "$here/fuzz_loader.cpp" "$top"/helpview/{library,page,viewer}.cpp "$top"/platform/dos/*.cpp \
  -o "$work/helpview_fuzz"
cp -n "$here"/corpus/* "$top"/tests/helpview/data/* "$work/corpus/" 2>/dev/null || true
"$work/helpview_fuzz" "$work/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -artifact_prefix="$here/findings/"
