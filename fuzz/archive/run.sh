#!/usr/bin/env bash
# Fuzzes the archive reader (the engine's check, catalogue and record reader) with
# libFuzzer for a bounded time (default 60 seconds):
#   bash fuzz/archive/run.sh [seconds [libFuzzer options, e.g. -fork=6]]
# Builds with clang outside CMake: clang has no CP932 execution character set, so message texts
# stay UTF-8 here, which the reader's safety does not depend on. The seed corpus is made first by
# make_corpus.sh through the engine's own writer. Inputs that crash or hang land in
# fuzz/archive/findings/; copy each into tests/engine/data/archive/ so that the tests replay it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-60}
[ $# -eq 0 ] || shift
. "$here/../common.sh"
work=$fuzz_root/archive
mkdir -p "$work/corpus" "$here/findings"
fuzz_build archive
cp -n "$here"/corpus/* "$top"/tests/engine/data/archive/* "$work/corpus/" 2>/dev/null || true
# Standard output closed, so the run stays readable.
"$work/archive_fuzz" "$work/corpus" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -malloc_limit_mb=256 -max_len=4096 -close_fd_mask=1 -artifact_prefix="$here/findings/" "$@"
