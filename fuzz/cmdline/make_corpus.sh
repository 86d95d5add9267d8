#!/usr/bin/env bash
# Writes the seed corpus: argument lists, arguments separated by zero bytes.
#   bash fuzz/cmdline/make_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
printf '%s\0' -p kej -l lock.zol '*.doc' > "$out/lock"
printf '%s\0' -p secret99 -f lock.zol 'a.txt;out\' > "$out/free"
printf '%s\0' -P -s -t lock.zol > "$out/prompt"
printf '%s\0' -p kej -r lock.zol 'a.txt;b.txt' > "$out/rename"
printf '%s\0' -p secret99 -p again -x > "$out/twice"
printf '%s\0' -o -O -d -u > "$out/modes"
printf '%s\0' -p kej -e out.zol > "$out/extract"
printf '%s' '' > "$out/empty"
