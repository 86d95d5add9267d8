#!/usr/bin/env bash
# Writes the seed corpus: a limit byte, then a DOS path or a path below the fuzz tree, and after a
# zero byte sometimes a host folder for host_below.
#   bash fuzz/path/make_corpus.sh
set -euo pipefail
out=$(cd "$(dirname "$0")" && pwd)/corpus
printf '\001c:\\tmp\\..\\a.txt' > "$out/dots"
printf '\002d:\\sub\\deep\\new.txt' > "$out/drive"
printf '\001sub/f' > "$out/beneath"
printf '\001dir/../in' > "$out/links"
printf '\001out/f' > "$out/outside"
printf '\001sub/far' > "$out/far"
printf '\000\225\\\203\\\\x' > "$out/dbcs"
printf '\003/tmp/x\000/tmp' > "$out/host"
printf '\001A.txt' > "$out/ambiguous"
printf '\001mixed\\case\\X' > "$out/case"
printf '\001a\033[31m\r\n\a.txt' > "$out/control"
