#!/usr/bin/env bash
# Makes the seed corpus with zol itself: small archives locked with the fuzz target's password,
# each kept as one odd byte (the target then reads the rest as the archive, check block included)
# followed by the archive.
#   bash fuzz/archive/make_corpus.sh [path to zol]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
zol=$(realpath "${1:-$top/build/bin/zol}")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
printf 'first lock\n' > a.txt
printf '' > empty.dat
head -c 3000 /dev/zero | tr '\0' 'x' > long.txt
make_seed() {  # name, files...
  local name=$1
  shift
  rm -f s.zol
  "$zol" -p kej -l s.zol "$@" >/dev/null
  { printf '\001'; cat s.zol; } > "$here/corpus/$name"
}
make_seed one a.txt
make_seed three a.txt empty.dat long.txt
rm -f s.zol
"$zol" -p kej -l s.zol a.txt >/dev/null
"$zol" -p kej -d s.zol a.txt >/dev/null
{ printf '\001'; cat s.zol; } > "$here/corpus/none"
