#!/usr/bin/env bash
# Fuzzes the command-line scans of zol and SFZOL with libFuzzer for a bounded time (default 60
# seconds):
#   bash fuzz/cmdline/run.sh [seconds [libFuzzer options, e.g. -fork=6]]
# Each input is an argument list (arguments separated by zero bytes). The scans only read the
# current folder's name, which is the target's work folder. Inputs that break a rule land in
# fuzz/cmdline/findings/; copy each into tests/cli/data/cmdline/ so that the tests replay it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-60}
[ $# -eq 0 ] || shift
. "$here/../common.sh"
work=$fuzz_root/cmdline
mkdir -p "$work/corpus" "$here/findings"
fuzz_build cmdline
cp -n "$here"/corpus/* "$top"/tests/cli/data/cmdline/* "$work/corpus/" 2>/dev/null || true
cd "$work"
"$work/cmdline_fuzz" "$work/corpus" -dict="$here/cmdline.dict" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=2048 -artifact_prefix="$here/findings/" "$@"
