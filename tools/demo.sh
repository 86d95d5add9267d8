#!/usr/bin/env bash
# Installs what is missing, builds the suite, and runs zol on real files in a scratch folder: lock,
# table, free, and compares the freed files with the originals.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh"
bash "$top/tools/build.sh" "$top/build"
zol="$top/build/bin/zol"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C.UTF-8
cd "$work"
mkdir in out
printf 'first document\n' > in/report.doc
head -c 100000 /dev/urandom > in/data.doc
printf 'ソフト表\n' > in/メモ.doc
cd in
"$zol" -p kej -l ../lock.zol '*.doc'
"$zol" -p kej -t ../lock.zol
cd ../out
"$zol" -p kej -f ../lock.zol
cd ..
diff -r in out && echo "demo: every freed file equals its original"
