#!/usr/bin/env bash
# Runs the command lines of tools/compare/cases.txt with two builds of zol and SFZOL and prints
# every difference in what they printed, how they ended and what they left behind; exits 1 when
# there is one. A redesign that must not change behaviour is proved by an empty difference.
#
#   OLD=/work/wt/old/build/bin NEW=build/bin bash tools/compare_programs.sh
#   OLD=build/bin NEW=build/bin bash tools/compare_programs.sh     # the harness itself: no difference
#   CASES='^free-' OLD=... NEW=... bash tools/compare_programs.sh  # only the cases whose names match
#
# Both folders hold zol (with its stub appended) and sfzol, from builds with the test hooks
# (tools/build.sh): the fault cases need ZOL_FAULT. Each case runs in a fresh, empty folder at the
# same path for both builds, in a bare environment (LC_ALL=C.UTF-8, TZ=UTC, umask 022), with the
# programs copied to the same path, so that every full path printed is the same. time() is fixed
# by a preloaded library (tools/compare/fixed_time.c), so the archive key byte taken from the
# clock, and with it every archive byte, is the same in both runs. What remains random or is the
# build itself (the stub inside a self-free archive, the token of a rollback record, working files'
# names, the run's own "now") is compared as what it stands for (tools/compare/snapshot.py).
#
# For each case it compares the transcript (each program run: command line, standard output,
# standard error, exit status or signal) and the listing of the folder afterwards (each file's
# path, type, mode, size, last-write time, extended attribute names, content hash). Both are kept
# in KEEP (default: a temporary folder, removed unless there was a difference) as
# KEEP/{old,new}/CASE.{out,files}, with the folder itself as KEEP/{old,new}/CASE.tree.
#
# Environment: OLD, NEW (required), CASES (regular expression over case names), KEEP, JOBS (cases
# run at once, 8), CC, TMPDIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
here=$top/tools/compare
old=$(cd "${OLD:?OLD=folder of the old zol and sfzol}" && pwd)
new=$(cd "${NEW:?NEW=folder of the new zol and sfzol}" && pwd)
filter=${CASES:-}
jobs=${JOBS:-8}
for bin in "$old" "$new"; do
  for program in zol sfzol; do
    [ -x "$bin/$program" ] || { echo "compare_programs: no $bin/$program" >&2; exit 2; }
  done
done

# zol lower-cases every path it is given, so the folders it runs in have lower-case names.
base=${TMPDIR:-/tmp}
case "$base" in *[A-Z]*) echo "compare_programs: TMPDIR ($base) must have a lower-case path" >&2; exit 2 ;; esac
n=0
until mkdir "$base/zolcompare-$$-$n" 2>/dev/null; do n=$((n + 1)); done
work=$base/zolcompare-$$-$n
keep=${KEEP:-$work/keep}
keep_given=${KEEP:+yes}
# Without KEEP the sides are kept (inside $work) only when they differ.
cleanup() {
  if [ -n "$keep_given" ] || [ -z "${differed:-}" ]; then
    rm -rf "$work"
  else
    rm -rf "$work/run" "$work/prog" "$work/tmp"
  fi
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/prog" "$work/tmp" "$keep/old" "$keep/new"
"${CC:-cc}" -shared -fPIC -O2 -o "$work/fixed_time.so" "$here/fixed_time.c"

# The case table: NAME | FIXTURE | COMMAND, where NAME may end in {A..B}: one case per number,
# with {} in COMMAND replaced by it.
declare -a names fixtures commands
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in '' | '#'*) continue ;; esac
  name=$(sed 's/ *|.*//' <<<"$line")
  rest=${line#*|}
  fixture=$(sed 's/^ *//; s/ *|.*//' <<<"$rest")
  command=$(sed 's/^[^|]*| *//' <<<"$rest")
  if [[ $name =~ ^(.*)\{([0-9]+)\.\.([0-9]+)\}$ ]]; then
    for ((i = BASH_REMATCH[2]; i <= BASH_REMATCH[3]; i++)); do
      names+=("${BASH_REMATCH[1]}$i")
      fixtures+=("$fixture")
      commands+=("${command//\{\}/$i}")
    done
  else
    names+=("$name")
    fixtures+=("$fixture")
    commands+=("$command")
  fi
done <"$here/cases.txt"

declare -A seen
for name in "${names[@]}"; do
  [ -z "${seen[$name]:-}" ] || { echo "compare_programs: case $name given twice" >&2; exit 2; }
  seen[$name]=1
done

# The listing treats a time after this as the run's own "now": every fixture date lies before it.
new_after=$(date -d '2020-01-01 00:00:00 UTC' +%s)

# run_case SIDE BIN I: case I with the programs in $work/prog, in the folder $work/run/caseI (the
# same path for both sides; not named by the case, as names differing only in case would meet);
# its transcript, listing and folder go to $keep/SIDE.
run_case() {
  local side=$1 bin=$2 i=$3 name=${names[$3]}
  local dir=$work/run/case$i
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && umask 022 && env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$dir" \
    LC_ALL=C.UTF-8 TZ=UTC TMPDIR="$work/tmp" ZOL_FIXED_TIME=1700000042 LD_PRELOAD="$work/fixed_time.so" \
    PROG="$work/prog" KAT="$top/tests/engine/data/kat" FIXTURE="${fixtures[$i]}" COMMAND="${commands[$i]}" \
    bash "$here/run_case.sh" </dev/null >"$keep/$side/$name.out" 2>&1) || true
  python3 "$here/snapshot.py" "$dir" "$bin/sfzol" "$new_after" >"$keep/$side/$name.files"
  rm -rf "$keep/$side/$name.tree"
  mv "$dir" "$keep/$side/$name.tree"
}

# Cases run side by side (JOBS at once), each side's after the other's.
run_side() {
  local side=$1 bin=$2 i
  cp "$bin/zol" "$bin/sfzol" "$work/prog/"
  for ((i = 0; i < ${#names[@]}; i++)); do
    [ -z "$filter" ] || [[ ${names[$i]} =~ $filter ]] || continue
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
    run_case "$side" "$bin" "$i" &
  done
  wait
}

echo "old: $old" >&2
run_side old "$old"
echo "new: $new" >&2
run_side new "$new"

# A case that makes a program fail or stop at its N-th write, sync or cut counts the steps of the
# build it runs: a change in how many of them an operation makes (fewer, larger archive writes)
# moves the failure to another point, which is told apart from a change of behaviour.
count=0 differing=0 stepped=0
for ((i = 0; i < ${#names[@]}; i++)); do
  name=${names[$i]}
  [ -z "$filter" ] || [[ $name =~ $filter ]] || continue
  count=$((count + 1))
  same=yes
  kind=""
  case "${commands[$i]}" in *ZOL_FAULT=* | *interrupted\ *) kind=" [step-indexed]" ;; esac
  for part in out files; do
    if ! cmp -s "$keep/old/$name.$part" "$keep/new/$name.$part"; then
      [ $same = yes ] && echo "=== $name$kind (${fixtures[$i]}): ${commands[$i]}"
      same=no
      diff -u --label "old/$name.$part" --label "new/$name.$part" "$keep/old/$name.$part" "$keep/new/$name.$part" |
        sed 's/^/    /' || true
    fi
  done
  if [ $same = no ]; then
    differing=$((differing + 1))
    [ -z "$kind" ] || stepped=$((stepped + 1))
  fi
done
if [ $differing -gt 0 ]; then
  differed=yes
  echo "$differing of $count cases differ ($stepped of them step-indexed); both sides kept in $keep"
  exit 1
fi
echo "all $count cases agree"
