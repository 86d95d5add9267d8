#!/usr/bin/env bash
# WINZOL's DO over its plain logic (bench/winzol_do_bench.cpp): 2,000 small files locked into a new
# archive, then its 2,000 locks freed through, renamed and deleted, each item's status pause waited
# out as the main dialog waits it. Prints each DO's time less its pauses as a Markdown table. See
# bench/README.md. Not part of the tests; bench/compare.sh runs it last.
#
#   bash bench/winzol.sh                         # release build in build-bench/
#   BENCH_WINZOL_COUNT=200 bash bench/winzol.sh  # fewer items (the pauses alone take 0.1 s each)
#
# Environment: BENCH_BUILD (build folder), BENCH_WINZOL_COUNT (files and locks, 2000), TMPDIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$top/build-bench}
count=${BENCH_WINZOL_COUNT:-2000}

echo "release build of winzol_do_bench in $build ..." >&2
mkdir -p "$build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOL_BUILD_TESTS=OFF >"$build/winzol-build.log" 2>&1 ||
  { cat "$build/winzol-build.log"; exit 1; }
case "$(cmake --build "$build" --target help)" in
  *winzol_do_bench*) ;;
  *) echo "winzol_do_bench is not built here (it needs Qt 6 Widgets): no WINZOL DO rows" >&2; exit 0 ;;
esac
cmake --build "$build" -j"${BENCH_JOBS:-$(nproc)}" --target winzol_do_bench >>"$build/winzol-build.log" 2>&1 ||
  { cat "$build/winzol-build.log"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/winzolbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8
echo "winzol DO of $count files and locks in $work (the pauses alone take minutes) ..." >&2
sync
rc=0
out=$("$build/bin/winzol_do_bench" "$work" "$count") || rc=$?

echo
echo "winzol DO over its plain logic, $count items, pauses waited ($(date -u +%Y-%m-%d), $(nproc) cores, $(uname -r))"
echo
echo "| DO | total (s) | pauses (s) | total less pauses (s) | per item (ms) |"
echo "| --- | --- | --- | --- | --- |"
awk '{ printf "| %s %d %s | %s | %s | %s | %.3f |\n", $1, $2, ($1 == "lock" ? "files" : "locks"), $3, $4, $5, $5 * 1000 / $2 }' <<<"$out"
if [ $rc -ne 0 ]; then
  echo
  echo "winzol_do_bench failed ($rc): a DO did not do what it was asked (its messages above)"
  exit 1
fi
