#!/usr/bin/env bash
# Writes the seed corpus: small winzol.ini texts in CP932 and in UTF-8 with every keyword.
#   bash fuzz/settings/make_corpus.sh
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus
printf '; options\n/case lower\n/file_list_select_method single\n/lock_list_select_method extend\n/overwrite if_new\n/password_echo on\n/unselect_after_do yes\n/end\n' > "$out/options.ini"
printf '/file_list_filter\n"Text (*.txt)" *.txt\n"Quoted \\" name" *.doc\n/lock_list_filter\n"All" *.*\n\t"Tab" *.t\n' > "$out/filters.ini"
# CP932: a full-width space and katakana in a filter name.
printf '/file_list_filter\n"\203e\203L\203X\203g\201@" *.txt\n\201@/case upper\n' > "$out/cp932.ini"
# UTF-8 with a byte-order mark; the middle line has no CP932 form.
printf '\357\273\277/lock_list_filter\n"\343\203\206\343\202\255\343\202\271\343\203\210" *.txt\n"\360\237\230\200" *.x\n/overwrite always\n' > "$out/utf8.ini"
