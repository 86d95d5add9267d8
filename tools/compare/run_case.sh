# Sourced by tools/compare_programs.sh in a bare environment, in an empty folder, for one case of
# cases.txt: makes the case's fixture, then runs its command, writing a transcript of every run of
# a program (its command line, standard output, standard error and exit status) to standard output.
#
# Set by the caller: PROG (folder with the zol and sfzol under comparison), KAT (the known-answer
# archives), FIXTURE, COMMAND.
set -u
scratch=$(mktemp -d "${TMPDIR:-/tmp}/zolcase.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# ---- what a case calls ------------------------------------------------------------------------------

# show PROGRAM_NAME RC: the transcript of one run whose output is in $scratch/out and $scratch/err.
show() {
    printf '[stdout]\n'
    cat "$scratch/out"
    printf '\n[stderr]\n'
    cat "$scratch/err"
    if [ "$2" -gt 128 ]; then printf '\n[%s ended by signal %d]\n' "$1" $(($2 - 128)); else printf '\n[status %d]\n' "$2"; fi
}

# run NAME PROGRAM ARGS...: one run, standard input as the case gives it (a pipe or nothing).
run() {
    local name=$1 program=$2 rc=0
    shift 2
    printf '$ %s' "$name"
    printf ' %q' "$@"
    printf '\n'
    # The shell's own word on a program it saw killed (with its process id) is not the program's.
    { "$program" "$@" >"$scratch/out" 2>"$scratch/err"; } 2>/dev/null || rc=$?
    show "$name" $rc
}

zol() { run zol "$PROG/zol" "$@"; }
# The stub alone, as it is appended to zol; ./sample.exe and the like are run with `exe`.
sfzol() { run sfzol ./sfzol.exe "$@"; }
exe() {
    local program=$1
    shift
    case "$program" in */*) ;; *) program=./$program ;; esac
    run "${program#./}" "$program" "$@"
}

# nowrite COMMAND...: the command with a file size limit of one block and SIGXFSZ ignored, so that
# a write past 512 bytes fails with EFBIG (a write fault that needs no test hooks, for SFZOL too).
nowrite() { (trap '' XFSZ && ulimit -f 1 && "$@"); }
# nowrite_past BYTES COMMAND...: as nowrite, with the limit at BYTES bytes: the first byte that
# does not fit lies at that offset of whichever file reaches it.
nowrite_past() { (trap '' XFSZ && prlimit --pid "$BASHPID" --fsize="$1" && shift && "$@"); }

# interrupted SIGNAL N ARGS...: zol stopped by the test hooks at its N-th write, sync or cut
# (ZOL_FAULT=stop:N), sent SIGNAL while it stands there and continued: the signal arrives at
# exactly that step in every run. A run that ends before its N-th step is shown as it ended.
interrupted() {
    local signal=$1 step=$2 rc=0 pid state="" waited=0
    shift 2
    printf '$ zol'
    printf ' %q' "$@"
    printf ' (SIG%s at step %d)\n' "$signal" "$step"
    # Started in the background, where the shell would have it ignore SIGINT: as from a terminal.
    ZOL_FAULT=stop:$step env --default-signal=INT,QUIT "$PROG/zol" "$@" >"$scratch/out" 2>"$scratch/err" &
    pid=$!
    # Until it stands stopped or has ended, at most 20 s.
    while [ $waited -lt 2000 ]; do
        state=$(sed -n 's/^[0-9]* ([^)]*) \(.\).*/\1/p' "/proc/$pid/stat" 2>/dev/null) || state=""
        [ "$state" = T ] || [ -z "$state" ] || [ "$state" = Z ] && break
        sleep 0.01
        waited=$((waited + 1))
    done
    if [ "$state" = T ]; then
        kill -"$signal" "$pid"
        kill -CONT "$pid"
    elif [ $waited -ge 2000 ]; then
        printf '[not stopped within 20 s]\n'
        kill -KILL "$pid"
    fi
    { wait "$pid"; } 2>/dev/null || rc=$?
    show zol $rc
}

# stamp DATE FILE...: the file's last-write time (TZ is UTC).
stamp() {
    local date=$1
    shift
    touch -h -d "$date" "$@"
}

# bytes N SEED FILE: N bytes of a fixed pseudo-random sequence.
bytes() { python3 -c 'import random, sys; r = random.Random(int(sys.argv[2])); sys.stdout.buffer.write(bytes(r.getrandbits(8) for _ in range(int(sys.argv[1]))))' "$1" "$2" >"$3"; }

# ---- fixtures ---------------------------------------------------------------------------------------

# Free files of every kind a case needs: text and binary, empty, one piece exactly and several,
# an odd-second date (DOS keeps two), modes, upper-case and double-byte names (one whose second
# byte is an ASCII letter), a name too long for a lock, and a folder with a folder in it.
fixture_files() {
    printf 'alpha\n' >a.txt
    bytes 70000 1 b.dat
    : >c.txt
    bytes 8192 2 k8192.bin
    printf 'odd second\n' >odd.txt
    printf 'upper\n' >UPPER.TXT
    printf '#!/bin/sh\n' >run.sh
    printf 'secret\n' >secret.txt
    printf 'double-byte\n' >'アイ.txt'
    printf 'kanji\n' >'表示.txt'
    printf 'long\n' >"$(printf 'n%.0s' {1..85}).txt"
    mkdir -p sub/deep
    printf 'in sub\n' >sub/d.txt
    printf 'deeper\n' >sub/deep/e.txt
    chmod 0644 a.txt b.dat c.txt k8192.bin odd.txt UPPER.TXT アイ.txt 表示.txt n*.txt sub/d.txt sub/deep/e.txt
    chmod 0755 run.sh
    chmod 0600 secret.txt
    stamp '2001-02-03 04:05:06' a.txt
    stamp '1999-12-31 23:59:58' b.dat
    stamp '1980-01-01 00:00:00' c.txt
    stamp '2010-10-10 10:10:10' k8192.bin UPPER.TXT run.sh secret.txt アイ.txt 表示.txt n*.txt
    stamp '2005-06-07 08:09:11' odd.txt
    stamp '2002-02-02 02:02:02' sub/d.txt sub/deep/e.txt
}

# lock.zol (password kej) made by the zol under comparison from the free files, with a second
# record under another name and one under an upper-case name; the run itself is not shown.
fixture_archive() {
    fixture_files
    "$PROG/zol" -p kej -l lock.zol a.txt b.dat c.txt k8192.bin odd.txt 'a.txt;copy.txt' 'secret.txt;Upper.Dat' \
        'アイ.txt' sub/d.txt >/dev/null 2>&1
    stamp '2003-03-03 03:03:03' lock.zol
}

# The archive, and sample.exe made from it by the zol under comparison.
fixture_selffree() {
    fixture_archive
    "$PROG/zol" -p kej -x lock.zol sample >/dev/null 2>&1
    cp "$PROG/sfzol" sfzol.exe
}

# Archives written by others, byte for byte: zol's layout and WINZOL's (passwords kat-zol and 秘密),
# and damaged ones made from the first: cut inside its last data, a header spoiled, cut inside
# the check block, empty, and no archive at all.
fixture_kat() {
    fixture_files
    cp "$KAT/zol-103.zol" kat.zol
    cp "$KAT/winzol-102.zol" win.zol
    head -c 950 kat.zol >cut.zol
    cp kat.zol badhdr.zol
    printf '\377\377\377\377' | dd of=badhdr.zol bs=1 seek=250 conv=notrunc status=none
    head -c 60 kat.zol >short.zol
    : >empty.zol
    printf 'not an archive at all\n' >text.zol
    chmod 0644 ./*.zol
    stamp '2004-04-04 04:04:04' ./*.zol
}

# A self-free archive built around the known archive by this zol's stub (zol -x would need the
# password of the known archive; this shows the stub's own reading of another writer's archive).
fixture_katexe() {
    fixture_kat
    cp "$PROG/sfzol" sfzol.exe
    cat sfzol.exe kat.zol >katself.exe
    cat sfzol.exe win.zol >winself.exe
    cat sfzol.exe cut.zol >cutself.exe
    chmod 0755 katself.exe winself.exe cutself.exe sfzol.exe
    stamp '2004-04-04 04:04:04' katself.exe winself.exe cutself.exe
}

fixture_none() { :; }

# ---- the case -----------------------------------------------------------------------------------------

"fixture_$FIXTURE"
eval "$COMMAND"
