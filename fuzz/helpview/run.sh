#!/usr/bin/env bash
# Fuzzes the help library loader with libFuzzer for a bounded time (default 60 seconds):
#   bash fuzz/helpview/run.sh [seconds [libFuzzer options, e.g. -fork=6]]
# Builds with clang outside CMake: clang has no CP932 execution character set, so the program's
# message texts stay UTF-8 here, which the loader's safety does not depend on. Inputs that crash
# or hang land in fuzz/helpview/findings/; copy each into tests/helpview/data/ so that the tests
# replay it from then on.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-60}
[ $# -eq 0 ] || shift
. "$here/../common.sh"
work=$fuzz_root/helpview
mkdir -p "$work/corpus" "$here/findings"
fuzz_build helpview
cp -n "$here"/corpus/* "$top"/tests/helpview/data/* "$work/corpus/" 2>/dev/null || true
"$work/helpview_fuzz" "$work/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -max_len=8192 -artifact_prefix="$here/findings/" "$@"
