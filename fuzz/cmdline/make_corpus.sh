#!/usr/bin/env bash
# Writes the seed corpus: argv lists, the program's name first, separated by zero bytes.
#   bash fuzz/cmdline/make_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
printf '%s\0' zol -p kej -l lock.zol '*.doc' > "$out/lock"
printf '%s\0' zol -p secret99 -f lock.zol 'a.txt;out\' > "$out/free"
printf '%s\0' zol -P -s -t lock.zol > "$out/prompt"
printf '%s\0' zol -p kej -r lock.zol 'a.txt;b.txt' > "$out/rename"
printf '%s\0' zol -p secret99 -p again -x > "$out/twice"
printf '%s\0' zol -o -O -d -u > "$out/modes"
printf '%s\0' sfzol -p kej -e out.zol > "$out/extract"
printf '%s' '' > "$out/empty"
printf '%s' zol > "$out/name"
