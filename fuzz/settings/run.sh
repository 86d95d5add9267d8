#!/usr/bin/env bash
# Fuzzes WINZOL's settings parser with libFuzzer for a bounded time (default 60 seconds):
#   bash fuzz/settings/run.sh [seconds [libFuzzer options, e.g. -fork=6]]
# Builds with clang outside CMake: clang has no CP932 execution character set, so the parser's
# keywords stay ASCII as ever and only the default filter's name becomes UTF-8, which the parser's
# safety does not depend on. Inputs that crash or hang land in fuzz/settings/findings/; copy each
# into tests/win/data/settings/ so that the tests replay it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-60}
[ $# -eq 0 ] || shift
. "$here/../common.sh"
work=$fuzz_root/settings
mkdir -p "$work/corpus" "$here/findings"
fuzz_build settings
cp -n "$here"/corpus/* "$top"/tests/win/data/settings/* "$work/corpus/" 2>/dev/null || true
"$work/settings_fuzz" "$work/corpus" -dict="$here/settings.dict" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=4096 -artifact_prefix="$here/findings/" "$@"
