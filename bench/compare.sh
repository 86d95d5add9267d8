#!/usr/bin/env bash
# zol beside cp, tar, 7z, gpg and openssl on the same data, in one run: medians and the ratios the
# suite aims at. Every run starts after a sync; where zol is held against a floor, the repeats of
# both run interleaved. See bench/README.md. Not part of the tests.
#
#   bash bench/compare.sh               # release build in build-bench/, data in a temporary folder
#   BENCH_SMALL=20000 bash bench/compare.sh   # fewer small files (the linear check uses a tenth)
#
# Environment: BENCH_BUILD (build folder), BENCH_REPEAT (runs per measurement, 3), BENCH_SMALL
# (small files, 100000; as many again of 100 B to 8 KiB in 100 folders for the tar floor),
# BENCH_TIMEOUT (seconds before a run is given up, 300), TMPDIR.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$top/build-bench}
repeat=${BENCH_REPEAT:-3}
small=${BENCH_SMALL:-100000}
few=$((small / 10))
limit=${BENCH_TIMEOUT:-300}
password=benchpass

# ---- peers --------------------------------------------------------------------------------------
missing=()
command -v 7z >/dev/null || missing+=(p7zip-full)
command -v gpg >/dev/null || missing+=(gnupg)
command -v openssl >/dev/null || missing+=(openssl)
[ -x /usr/bin/time ] || missing+=(time)
command -v python3 >/dev/null || missing+=(python3)
command -v tar >/dev/null || missing+=(tar)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi

# ---- build --------------------------------------------------------------------------------------
echo "release build in $build ..." >&2
mkdir -p "$build"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZOL_BUILD_TESTS=OFF >"$build/compare-build.log" 2>&1 || { cat "$build/compare-build.log"; exit 1; }
targets=(--target zol)
case "$(cmake --build "$build" --target help)" in *winzol_bench*) targets+=(--target winzol_bench) ;; esac
cmake --build "$build" -j"$(nproc)" "${targets[@]}" >>"$build/compare-build.log" 2>&1 || { cat "$build/compare-build.log"; exit 1; }
zol=$build/bin/zol
winzol_bench=$build/bin/winzol_bench
[ -x "$winzol_bench" ] || winzol_bench=""

# ---- data ---------------------------------------------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/zolbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8
export GNUPGHOME=$work/gnupg
mkdir -m 700 "$GNUPGHOME"
cd "$work"
echo "data in $work ..." >&2
python3 - "$small" "$few" <<'EOF'
import os, random, sys
small, few = int(sys.argv[1]), int(sys.argv[2])
rnd = random.Random(11)
blob = os.urandom(1 << 20)
with open('big', 'wb') as f:                    # 256 MiB of incompressible bytes
    for _ in range(256):
        f.write(blob)
        blob = blob[1:] + blob[:1]
for folder, n in (('many', small), ('some', few)):  # small files of 16 to 1024 bytes
    os.mkdir(folder)
    for i in range(n):
        k = rnd.randint(16, 1024)
        at = rnd.randrange(0, len(blob) - k)
        with open(os.path.join(folder, 'f%06d.txt' % i), 'wb') as f:
            f.write(blob[at:at + k])
# The tar floor's set: small files of 100 B to 8 KiB in 100 folders, every name its own.
os.mkdir('tree')
for i in range(small):
    folder = os.path.join('tree', 'd%02d' % (i % 100))
    if i < 100:
        os.mkdir(folder)
    k = rnd.randint(100, 8192)
    at = rnd.randrange(0, len(blob) - k)
    with open(os.path.join(folder, 't%06d.dat' % i), 'wb') as f:
        f.write(blob[at:at + k])
with open('tiny', 'wb') as f:
    f.write(b'tiny!\n')
EOF

# ---- measuring ----------------------------------------------------------------------------------
declare -A median_of rss_of
: >"$work/log"

# measure NAME DIR SETUP CMD...: runs SETUP (untimed) then CMD in DIR, $repeat times; keeps the
# median wall time and the largest peak RSS (KiB). A run that fails or passes $limit seconds ends
# the series: the result shows as ">limit" or "failed".
measure() {
  local name=$1 dir=$2 setup=$3
  shift 3
  local times=() i t0 t1 rc
  for ((i = 0; i < repeat; i++)); do
    (cd "$dir" && eval "$setup")
    sync
    t0=$EPOCHREALTIME
    rc=0
    (cd "$dir" && /usr/bin/time -f %M -o "$work/rss" timeout "$limit" "$@" >"$work/run.out" 2>"$work/run.err") || rc=$?
    t1=$EPOCHREALTIME
    if [ $rc -ne 0 ]; then
      if grep -q "status 124" "$work/rss" 2>/dev/null || [ $rc -eq 124 ]; then
        median_of[$name]=">$limit"
      else
        median_of[$name]="failed"
        { echo "== $name failed ($rc):"; cat "$work/run.out" "$work/run.err"; } >>"$work/log"
      fi
      return 0
    fi
    times+=("$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')")
    local kib
    kib=$(grep -E '^[0-9]+$' "$work/rss" | tail -1)
    if [ -n "$kib" ] && [ "$kib" -gt "${rss_of[$name]:-0}" ]; then rss_of[$name]=$kib; fi
  done
  median_of[$name]=$(printf '%s\n' "${times[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  echo "  $name ${median_of[$name]} s" >&2
}

# measure_interleaved DIR NAME SETUP COMMAND [NAME SETUP COMMAND ...]: as measure, but each repeat
# runs every COMMAND (a bash command line) once in turn, so that what the machine does meanwhile
# falls on all of them alike.
measure_interleaved() {
  local dir=$1
  shift
  local names=() setups=() commands=() i k t0 t1 rc kib
  while [ $# -ge 3 ]; do
    names+=("$1")
    setups+=("$2")
    commands+=("$3")
    shift 3
  done
  declare -A times_of=()
  for ((i = 0; i < repeat; i++)); do
    for k in "${!names[@]}"; do
      local name=${names[$k]}
      case "${median_of[$name]:-}" in failed | ">"*) continue ;; esac
      (cd "$dir" && eval "${setups[$k]}")
      sync
      t0=$EPOCHREALTIME
      rc=0
      (cd "$dir" && /usr/bin/time -f %M -o "$work/rss" timeout "$limit" bash -c "${commands[$k]}" \
        >"$work/run.out" 2>"$work/run.err") || rc=$?
      t1=$EPOCHREALTIME
      if [ $rc -ne 0 ]; then
        if [ $rc -eq 124 ]; then
          median_of[$name]=">$limit"
        else
          median_of[$name]="failed"
          { echo "== $name failed ($rc):"; cat "$work/run.out" "$work/run.err"; } >>"$work/log"
        fi
        continue
      fi
      times_of[$name]+=" $(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')"
      kib=$(grep -E '^[0-9]+$' "$work/rss" | tail -1)
      if [ -n "$kib" ] && [ "$kib" -gt "${rss_of[$name]:-0}" ]; then rss_of[$name]=$kib; fi
    done
  done
  for name in "${names[@]}"; do
    case "${median_of[$name]:-}" in failed | ">"*) continue ;; esac
    # shellcheck disable=SC2086 # the times are words
    median_of[$name]=$(printf '%s\n' ${times_of[$name]} | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    echo "  $name ${median_of[$name]} s" >&2
  done
}

# Peers need the password on their command lines too; none of this is secret.
seven_pass=-p$password

echo "one 256 MiB file ..." >&2
measure cp_big . 'rm -f big.copy' cp --reflink=never big big.copy
# The floor of a durable copy on this disk: the same copy, then the copy and its folder synced.
measure cp_sync_big . 'rm -f big.copy' sh -c 'cp --reflink=never big big.copy && sync big.copy .'
measure zol_lock_big . 'rm -f big.zol' "$zol" -p "$password" -l big.zol big
mkdir -p freed
measure zol_free_big freed 'rm -f big' "$zol" -p "$password" -f ../big.zol
measure openssl_big . 'rm -f big.enc' openssl enc -aes-256-ctr -pbkdf2 -pass pass:$password -in big -out big.enc
measure gpg_big . 'rm -f big.gpg' gpg --batch --yes --quiet --pinentry-mode loopback --passphrase "$password" \
  --symmetric --compress-algo none -o big.gpg big
measure 7z_lock_big . 'rm -f big.7z' 7z a "$seven_pass" -mx0 big.7z big
mkdir -p freed7
measure 7z_free_big freed7 'rm -f big' 7z x "$seven_pass" -y ../big.7z
rm -f big.copy big.enc big.gpg big.7z freed/big freed7/big

for set in many some; do
  n=$small
  [ $set = some ] && n=$few
  echo "$n small files ..." >&2
  measure zol_lock_$n $set "rm -f ../$set.zol" "$zol" -p "$password" -l "../$set.zol" '*'
  measure 7z_lock_$n $set "rm -f ../$set.7z" 7z a "$seven_pass" -mx0 "../$set.7z" .
  measure zol_table_$n . '' "$zol" -p "$password" -t "$set.zol"
  measure 7z_table_$n . '' 7z l "$set.7z"
  mkdir -p out
  measure zol_free_$n out 'find . -mindepth 1 -delete' "$zol" -p "$password" -f "../$set.zol"
  measure 7z_free_$n out 'find . -mindepth 1 -delete' 7z x "$seven_pass" -y "../$set.7z"
  rm -rf out
done

# The floor of locking many small files: tar -cf of the same files, alone and followed by a sync of
# its output (zol's lock ends with its archive on the disk).
echo "$small files of 100 B to 8 KiB in 100 folders, beside tar ..." >&2
tree_arguments=$(cd tree && for d in d*; do printf ' %q' "$d/*"; done)
measure_interleaved tree \
  tar_tree 'rm -f ../tree.tar' 'tar -cf ../tree.tar d*' \
  tar_sync_tree 'rm -f ../tree.tar' 'tar -cf ../tree.tar d* && sync ../tree.tar' \
  zol_lock_tree 'rm -f ../tree.zol' "$(printf '%q' "$zol") -p $password -l ../tree.zol$tree_arguments"
rm -f tree.tar tree.zol

echo "memory with $small locks in every mode ..." >&2
[ -f many.zol ] || (cd many && "$zol" -p "$password" -l ../many.zol '*' >/dev/null)
cp many.zol m.zol
saved_repeat=$repeat
repeat=1
measure mem_add . '' "$zol" -p "$password" -a m.zol 'tiny;tiny-added'
measure mem_rename . '' "$zol" -p "$password" -r m.zol 'f000001.txt;renamed.txt'
measure mem_update . '' "$zol" -p "$password" -u m.zol 'tiny;f000002.txt'
measure mem_delete . '' "$zol" -p "$password" -d m.zol f000003.txt
measure mem_self_free . 'rm -f m.exe' "$zol" -p "$password" -x m.zol m
repeat=$saved_repeat
rm -f m.zol m.exe

echo "changes to a 1 GiB archive ..." >&2
"$zol" -p "$password" -l large.zol 'big;b1' 'big;b2' 'big;b3' 'big;b4' >/dev/null
"$zol" -p "$password" -a large.zol 'tiny;t0' >/dev/null
measure add_large . '"$zol" -p "$password" -d large.zol added >/dev/null || true' \
  "$zol" -p "$password" -a large.zol 'tiny;added'
measure rename_large . '"$zol" -p "$password" -r large.zol "c1;b1" >/dev/null || true' \
  "$zol" -p "$password" -r large.zol 'b1;c1'
measure update_last_large . '' "$zol" -p "$password" -u large.zol 'tiny;added'
measure delete_last_large . '"$zol" -p "$password" -a large.zol "tiny;added" >/dev/null || true' \
  "$zol" -p "$password" -d large.zol added
cp large.zol large.keep
# The copy is put on disk first: a change in place syncs the archive, which would write it too.
measure delete_first_large . 'cp large.keep large.zol && sync large.zol' "$zol" -p "$password" -d large.zol b1
measure delete_fourth_large . 'cp large.keep large.zol && sync large.zol' "$zol" -p "$password" -d large.zol b4
rm -f large.zol large.keep

# ---- the strong format beside the classic one, in the same run -----------------------------------
# Each strong run pays its password's Argon2id once (at the default cost); that time is measured on
# its own (a table of an empty strong archive) and taken off before the ratios.
echo "strong archives beside classic ones ..." >&2
strong="ZOL_FORMAT=strong"
z=$(printf '%q' "$zol")
(env $strong "$zol" -p "$password" -l kdf.zol tiny >/dev/null)
"$zol" -p "$password" -d kdf.zol tiny >/dev/null
measure strong_kdf . '' "$zol" -p "$password" -t kdf.zol
measure_interleaved . \
  c_lock_big 'rm -f cbig.zol' "$z -p $password -l cbig.zol big" \
  s_lock_big 'rm -f sbig.zol' "env $strong $z -p $password -l sbig.zol big"
mkdir -p cfreed sfreed
measure_interleaved . \
  c_free_big 'rm -f cfreed/big' "cd cfreed && $z -p $password -f ../cbig.zol" \
  s_free_big 'rm -f sfreed/big' "cd sfreed && $z -p $password -f ../sbig.zol"
rm -rf cbig.zol sbig.zol cfreed sfreed
measure_interleaved many \
  c_lock_small 'rm -f ../cmany.zol' "$z -p $password -l ../cmany.zol '*'" \
  s_lock_small 'rm -f ../smany.zol' "env $strong $z -p $password -l ../smany.zol '*'"
mkdir -p cout sout
measure_interleaved . \
  c_free_small 'find cout -mindepth 1 -delete' "cd cout && $z -p $password -f ../cmany.zol" \
  s_free_small 'find sout -mindepth 1 -delete' "cd sout && $z -p $password -f ../smany.zol"
rm -rf cout sout
saved_repeat=$repeat
repeat=1
cp smany.zol sm.zol
measure s_mem_table . '' "$zol" -p "$password" -t sm.zol
measure s_mem_add . '' "$zol" -p "$password" -a sm.zol 'tiny;tiny-added'
measure s_mem_rename . '' "$zol" -p "$password" -r sm.zol 'f000001.txt;renamed.txt'
measure s_mem_delete . '' "$zol" -p "$password" -d sm.zol f000003.txt
repeat=$saved_repeat
rm -f cmany.zol smany.zol sm.zol
# 1,000 locks of 1 MiB: the 1 GiB archives whose changes cost what they change.
mkdir -p thousand
python3 - <<'PYEOF'
with open('big', 'rb') as f:
    for i in range(1000):
        with open('thousand/p%04d.bin' % i, 'wb') as out:
            out.write(f.read(1 << 20))
PYEOF
# These changes take milliseconds, less than the default cost's KDF varies from run to run: the
# archive is made at the least cost, whose KDF (measured the same way) is taken off instead.
cheap="ZOL_FORMAT=strong:m=8M,t=1"
(env $cheap "$zol" -p "$password" -l kdf8.zol tiny >/dev/null)
"$zol" -p "$password" -d kdf8.zol tiny >/dev/null
measure strong_kdf8 . '' "$zol" -p "$password" -t kdf8.zol
(cd thousand && "$zol" -p "$password" -l ../c1k.zol '*' >/dev/null)
(cd thousand && env $cheap "$zol" -p "$password" -l ../s1k.zol '*' >/dev/null)
rm -rf thousand
for f in c s; do
  "$zol" -p "$password" -a ${f}1k.zol 'tiny;t0' >/dev/null
done
measure_interleaved . \
  c_add_1k "$z -p $password -d c1k.zol added >/dev/null || true" "$z -p $password -a c1k.zol 'tiny;added'" \
  s_add_1k "$z -p $password -d s1k.zol added >/dev/null || true" "$z -p $password -a s1k.zol 'tiny;added'"
measure_interleaved . \
  c_rename_1k "$z -p $password -r c1k.zol 'q0000.bin;p0000.bin' >/dev/null || true" "$z -p $password -r c1k.zol 'p0000.bin;q0000.bin'" \
  s_rename_1k "$z -p $password -r s1k.zol 'q0000.bin;p0000.bin' >/dev/null || true" "$z -p $password -r s1k.zol 'p0000.bin;q0000.bin'"
measure_interleaved . \
  c_delete_1k "$z -p $password -a c1k.zol 'tiny;added' >/dev/null || true" "$z -p $password -d c1k.zol added" \
  s_delete_1k "$z -p $password -a s1k.zol 'tiny;added' >/dev/null || true" "$z -p $password -d s1k.zol added"
rm -f c1k.zol s1k.zol kdf.zol kdf8.zol

winzol_list=- winzol_select=- winzol_deselect=- winzol_start=-
if [ -n "$winzol_bench" ]; then
  echo "winzol ..." >&2
  (cd some && "$zol" -p "$password" -l ../two.zol 'f000*' 'f001*' >/dev/null)
  export XDG_RUNTIME_DIR=${XDG_RUNTIME_DIR:-$work/runtime}
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  if out=$("$winzol_bench" many.zol "$password" "$repeat" 2>>"$work/log"); then
    winzol_list=$(awk '$1 == "list" { print $2 }' <<<"$out")
  fi
  # Started in the folder of the small files: the file pane lists all of them.
  if out=$(cd many && "$winzol_bench" ../two.zol "$password" 1 2>>"$work/log"); then
    winzol_start=$(awk '$1 == "start" { print $2 }' <<<"$out")
  fi
  if out=$("$winzol_bench" two.zol "$password" "$repeat" 2>>"$work/log"); then
    winzol_locks=$(awk '$1 == "locks" { print $2 }' <<<"$out")
    winzol_select=$(awk '$1 == "select_all" { print $2 }' <<<"$out")
    winzol_deselect=$(awk '$1 == "deselect_all" { print $2 }' <<<"$out")
  fi
fi

# ---- report -------------------------------------------------------------------------------------
m() { echo "${median_of[$1]:--}"; }
# ratio A B: A / B, or "-" when either is missing
ratio() {
  local a=${median_of[$1]:-} b=${median_of[$2]:-}
  case "$a$b" in *[!0-9.]* | "") echo "-" ;; *) awk -v a="$a" -v b="$b" 'BEGIN { printf "%.2f", a / b }' ;; esac
}
# verdict VALUE LIMIT: "met" when VALUE <= LIMIT
verdict() {
  case "$1" in *[!0-9.]* | "") echo "not met" ;; *) awk -v v="$1" -v l="$2" 'BEGIN { print (v <= l) ? "met" : "not met" }' ;; esac
}
row() { printf '| %s | %s | %s | %s | %s |\n' "$@"; }
mib() { [ -n "${rss_of[$1]:-}" ] && awk -v k="${rss_of[$1]}" 'BEGIN { printf "%.1f", k / 1024 }' || echo "-"; }

echo
echo "zol beside its peers, medians of $repeat runs ($(date -u +%Y-%m-%d), $(nproc) cores, $(uname -r))"
echo
row "work" "zol (s)" "peer (s)" "ratio" "goal"
row "---" "---" "---" "---" "---"
r=$(ratio zol_lock_big cp_big)
row "lock one 256 MiB file" "$(m zol_lock_big)" "cp $(m cp_big), openssl $(m openssl_big), gpg $(m gpg_big), 7z $(m 7z_lock_big)" "$r x cp" "<= 1.3: $(verdict "$r" 1.3)"
r=$(ratio zol_free_big cp_big)
row "free it" "$(m zol_free_big)" "cp $(m cp_big), 7z x $(m 7z_free_big)" "$r x cp" "<= 1.3: $(verdict "$r" 1.3)"
for what in lock free; do
  r=$(ratio zol_${what}_big cp_sync_big)
  row "$what the 256 MiB file beside cp + sync" "$(m zol_${what}_big)" "cp + sync $(m cp_sync_big)" "$r x cp + sync" \
    "(floor) <= 1.3: $(verdict "$r" 1.3)"
done
for what in lock free table; do
  peer=a
  [ $what = free ] && peer=x
  [ $what = table ] && peer=l
  r=$(ratio zol_${what}_$small 7z_${what}_$small)
  row "$what $small small files" "$(m zol_${what}_$small)" "7z $peer $(m 7z_${what}_$small)" "$r x 7z" "<= 0.5: $(verdict "$r" 0.5)"
  r=$(ratio zol_${what}_$small zol_${what}_$few)
  row "$what $few small files" "$(m zol_${what}_$few)" "7z $peer $(m 7z_${what}_$few)" "$small/$few: $r" "<= 12: $(verdict "$r" 12)"
done
r=$(ratio zol_lock_tree tar_sync_tree)
row "lock $small files of 100 B to 8 KiB in 100 folders" "$(m zol_lock_tree)" "tar -cf $(m tar_tree), tar -cf + sync $(m tar_sync_tree)" \
  "$r x tar + sync ($(ratio zol_lock_tree tar_tree) x tar)" "(floor) <= 1.3: $(verdict "$r" 1.3)"
row "add a 6-byte file to a 1 GiB archive" "$(m add_large)" "" "" "< 0.05: $(verdict "$(m add_large)" 0.05)"
row "rename one lock in a 1 GiB archive" "$(m rename_large)" "" "" "< 0.05: $(verdict "$(m rename_large)" 0.05)"
row "update the last (small) lock of it" "$(m update_last_large)" "" "" "bytes moved"
row "delete the last (small) lock of it" "$(m delete_last_large)" "" "" "bytes moved"
row "delete its first lock (768 MiB after it)" "$(m delete_first_large)" "" "" "bytes moved"
row "delete its fourth lock (256 MiB, a small one after it)" "$(m delete_fourth_large)" "" "" "bytes moved"
peak=0
peak_mode=""
for k in zol_lock_$small zol_lock_tree zol_free_$small zol_table_$small mem_add mem_rename mem_update mem_delete mem_self_free; do
  v=${rss_of[$k]:-0}
  if [ "$v" -gt "$peak" ]; then peak=$v; peak_mode=$k; fi
done
peak_mib=$(awk -v k="$peak" 'BEGIN { printf "%.1f", k / 1024 }')
row "peak memory, $small locks, every mode (MiB)" "$peak_mib ($peak_mode)" "" "" "<= 64: $(verdict "$peak_mib" 64)"
row "winzol: list $small locks after the password" "$winzol_list" "" "" "< 1: $(verdict "$winzol_list" 1)"
row "winzol: ALL selects ${winzol_locks:-2000} locks" "$winzol_select" "" "" "< 0.1: $(verdict "$winzol_select" 0.1)"
row "winzol: ALL deselects them" "$winzol_deselect" "" "" "< 0.1: $(verdict "$winzol_deselect" 0.1)"
row "winzol: start in the folder of the $small files" "$winzol_start" "" "" "(no goal)"
echo
echo "the strong format beside the classic one (strong less its KDF: $(m strong_kdf) s at the default cost, $(m strong_kdf8) s at m=8M,t=1 for the 1 GiB archive; interleaved medians)"
echo
row "work" "classic (s)" "strong (s)" "strong - KDF / classic" "goal"
row "---" "---" "---" "---" "---"
# less_kdf NAME [KDF]: the strong time less the KDF's
less_kdf() {
  local a=${median_of[$1]:-} k=${median_of[${2:-strong_kdf}]:-}
  case "$a$k" in *[!0-9.]* | "") echo "-" ;; *) awk -v a="$a" -v k="$k" 'BEGIN { printf "%.4f", a - k }' ;; esac
}
for pair in "lock_big:lock one 256 MiB file:1.2" "free_big:free it:1.2" "lock_small:lock $small small files:1.3" \
  "free_small:free them:1.3" "add_1k:add a 6-byte file to a 1 GiB archive of 1,000 locks:1.5" \
  "rename_1k:rename one lock in it:1.5" "delete_1k:delete its last lock:1.5"; do
  IFS=: read -r key label goal <<<"$pair"
  kdf=strong_kdf
  case $key in *_1k) kdf=strong_kdf8 ;; esac
  median_of[s_less_$key]=$(less_kdf s_$key $kdf)
  r=$(ratio s_less_$key c_$key)
  row "$label" "$(m c_$key)" "$(m s_$key)" "$r" "<= $goal: $(verdict "$r" "$goal")"
done
strong_peak=0
for k in s_lock_small s_free_small s_mem_table s_mem_add s_mem_rename s_mem_delete; do
  v=${rss_of[$k]:-0}
  [ "$v" -gt "$strong_peak" ] && strong_peak=$v
done
row "peak memory, $small strong locks (MiB, m = 256 MiB)" "" "$(awk -v k="$strong_peak" 'BEGIN { printf "%.1f", k / 1024 }')" "" "<= 64 + 256: $(verdict "$(awk -v k="$strong_peak" 'BEGIN { printf "%.1f", k / 1024 }')" 320)"
echo
echo "peak RSS (MiB) per mode: lock $(mib zol_lock_$small), free $(mib zol_free_$small), table $(mib zol_table_$small)," \
  "add $(mib mem_add), rename $(mib mem_rename), update $(mib mem_update), delete $(mib mem_delete), -x $(mib mem_self_free);" \
  "delete of the 1 GiB archive's fourth lock $(mib delete_fourth_large)"
if [ -s "$work/log" ]; then
  echo
  echo "failures:"
  cat "$work/log"
fi
BENCH_BUILD=$build bash "$top/bench/winzol.sh"  # WINZOL's DO of 2,000 files and locks, less its pauses
