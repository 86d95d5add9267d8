#!/usr/bin/env bash
# Fuzzes the command-line scans of zol and SFZOL with libFuzzer for a bounded time (default 60
# seconds):
#   bash fuzz/cmdline/run.sh [seconds]
# Each input is an argument list (arguments separated by zero bytes). The scans only read the
# current folder's name, which is the target's work folder. Inputs that break a rule land in
# fuzz/cmdline/findings/; copy each into tests/cli/data/cmdline/ so that the tests replay it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
seconds=${1:-60}
. "$here/../common.sh"
work=${ZOL_FUZZ_DIR:-$top/build-fuzz}/cmdline
mkdir -p "$work/corpus" "$here/findings"
sources=$(ls "$top"/cli/*.cpp | grep -v '/main\.cpp$')
# shellcheck disable=SC2086
fuzz_build "$work/cmdline_fuzz" "$here/fuzz_cmdline.cpp" $sources "$top"/stub/parse.cpp "$top"/engine/*.cpp \
  "$top"/platform/dos/*.cpp
cp -n "$here"/corpus/* "$top"/tests/cli/data/cmdline/* "$work/corpus/" 2>/dev/null || true
cd "$work"
"$work/cmdline_fuzz" "$work/corpus" -dict="$here/cmdline.dict" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -max_len=2048 -artifact_prefix="$here/findings/"
