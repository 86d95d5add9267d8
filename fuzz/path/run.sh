#!/usr/bin/env bash
# Fuzzes the DOS path functions (split, full path, resolution, the confined lookup, the display
# form of names) with libFuzzer for a bounded time (default 60 seconds):
#   bash fuzz/path/run.sh [seconds [libFuzzer options, e.g. -fork=6]]
# The target makes a small tree of folders, files and links under /tmp, mounts it as d: and works
# inside it; nothing is written outside it. Inputs that break a rule land in fuzz/path/findings/;
# copy each into tests/platform/dos/data/path/ so that the tests replay it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-60}
[ $# -eq 0 ] || shift
. "$here/../common.sh"
work=$fuzz_root/path
mkdir -p "$work/corpus" "$here/findings"
fuzz_build path
cp -n "$here"/corpus/* "$top"/tests/platform/dos/data/path/* "$work/corpus/" 2>/dev/null || true
"$work/path_fuzz" "$work/corpus" -dict="$here/path.dict" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=1024 -artifact_prefix="$here/findings/" "$@"
