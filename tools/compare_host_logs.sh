#!/usr/bin/env bash
# Runs WINZOL's operation tests of two builds with their host logs on and prints every difference
# between them: each test's calls on its recording hosts (statuses, boxes, file errors, progress,
# cursors, pauses, the questions asked and the answers given, each check of a typed name), in
# order. A redesign of the operations that must not change what WINZOL shows is proved by an empty
# difference. Exits 1 when there is one, or when a test is missing on one side.
#
#   OLD=/work/wt/old/build/bin/win_tests NEW=build/bin/win_tests bash tools/compare_host_logs.sh
#
# The tests write the logs (ZOL_HOST_LOG_DIR, tests/win/operations_test.cpp) since the commit
# "Operation tests can write each host log for a comparison"; an older build gets them from that
# commit alone, which touches the test only. For the baseline 4c99a28 in /work/wt/old:
#
#   c=$(git log -1 --format=%H --grep='^Operation tests can write each host log')
#   git -C /work/wt/old switch -c host-logs 4c99a28 && git -C /work/wt/old cherry-pick "$c"
#   cmake --build /work/wt/old/build -j8 --target win_tests
#
# Before the logs are compared, the scratch folders (zoltest-PID-N) and each build's own folder
# (where its sfzol lies) are replaced by placeholders, and the CP932 text is shown as UTF-8.
#
# Environment: OLD, NEW (the win_tests programs, required), FILTER (a gtest filter, default
# Operations.*), KEEP (folder for both sides' logs; default a temporary folder, removed unless
# there was a difference), TMPDIR.
set -euo pipefail
old=$(readlink -f "${OLD:?OLD=the old win_tests}")
new=$(readlink -f "${NEW:?NEW=the new win_tests}")
filter=${FILTER:-Operations.*}
work=$(mktemp -d "${TMPDIR:-/tmp}/zolhostlogs.XXXXXX")
keep=${KEEP:-$work}
[ -n "${KEEP:-}" ] || trap '[ -n "${differed:-}" ] || rm -rf "$work"' EXIT
mkdir -p "$keep/old" "$keep/new"

status=0
for side in old new; do
  program=$old
  [ $side = new ] && program=$new
  raw=$work/raw-$side
  rm -rf "$raw" && mkdir -p "$raw"
  if ! ZOL_HOST_LOG_DIR=$raw "$program" --gtest_filter="$filter" >"$keep/$side.test-output" 2>&1; then
    echo "--- the $side tests failed (their output: $keep/$side.test-output); the logs are compared anyway"
    status=1
  fi
  ls "$raw"/*.log >/dev/null 2>&1 || { echo "compare_host_logs: $program wrote no host logs (is it patched?)" >&2; exit 2; }
  python3 - "$raw" "$keep/$side" "$(dirname "$program")" <<'EOF'
import os, re, sys
raw, out, bindir = sys.argv[1:4]
# The build's own folder as the tests name it: a host path, or a DOS path in either case.
dos = 'c:' + bindir.replace('/', '\\')
places = [re.escape(bindir), re.escape(dos)]
for name in os.listdir(raw):
    text = open(os.path.join(raw, name), 'rb').read().decode('cp932', 'backslashreplace')
    text = re.sub(r'zoltest-\d+-\d+', 'zoltest-SCRATCH', text, flags=re.I)
    for p in places:
        text = re.sub(p, '<BUILD-BIN>', text, flags=re.I)
    with open(os.path.join(out, name), 'w', encoding='utf-8') as f:
        f.write(text)
EOF
done

differing=0
names=$( (ls "$keep/old"; ls "$keep/new") | sort -u)
for name in $names; do
  if [ ! -f "$keep/old/$name" ] || [ ! -f "$keep/new/$name" ]; then
    side=old
    [ -f "$keep/old/$name" ] && side=new
    echo "=== ${name%.log}: no log on the $side side"
    differing=$((differing + 1))
  elif ! cmp -s "$keep/old/$name" "$keep/new/$name"; then
    echo "=== ${name%.log}"
    diff -u --label "old/$name" --label "new/$name" "$keep/old/$name" "$keep/new/$name" | sed 's/^/    /' || true
    differing=$((differing + 1))
  fi
done
count=$(wc -w <<<"$names")
if [ $differing -gt 0 ]; then
  differed=yes
  echo "$differing of $count tests' host logs differ; both sides kept in $keep"
  exit 1
fi
echo "all $count tests' host logs agree"
exit $status
