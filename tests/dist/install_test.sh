#!/usr/bin/env bash
# Builds the Debian package (tools/package.sh), installs it on this machine with apt-get, uses the
# installed programs from a folder outside the checkout, removes the package again and checks that
# the machine's packages are as they were. It needs root, or sudo without a password; without either
# it says so and ends with status 0, unless ZOL_PACKAGE_TEST=required (CI), which makes that a
# failure. A machine where a zol package is already installed is treated the same way: the test
# does not replace someone's installation.
# Usage: install_test.sh TEST_BUILD_FOLDER (the build that holds bin/winpost)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
test_build=$(realpath "${1:?usage: install_test.sh TEST_BUILD_FOLDER}")
package_build="$top/build-package"
winpost="$test_build/bin/winpost"
[ -x "$winpost" ] || { echo "package test: $winpost is missing (a build with the desktop programs makes it)" >&2; exit 1; }

cannot_run() {
    if [ "${ZOL_PACKAGE_TEST:-}" = required ]; then
        echo "package test: $1" >&2
        exit 1
    fi
    echo "package test skipped: $1"
    exit 0
}

as_root=()
if [ "$(id -u)" -ne 0 ]; then
    sudo -n true 2>/dev/null || cannot_run "it installs a package: run it as root or with sudo"
    as_root=(sudo -n)
fi
apt_get() {
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -y -q -o DPkg::Lock::Timeout=600 "$@"
}

# One package test at a time on a machine: another one's removal would pull the programs away.
exec 9>"/tmp/zol-package-test.lock"
flock -w 1800 9

if dpkg-query -W -f='${Status}' zol 2>/dev/null | grep -q 'install ok installed'; then
    cannot_run "a zol package is already installed on this machine"
fi

scratch=$(mktemp -d /tmp/zol-package-test.XXXXXX)
echo "building the package (tools/package.sh)"
deb=$(bash "$top/tools/package.sh" "$package_build" 2>"$scratch/package.log" | tail -n 1) || true
if [ ! -f "$deb" ]; then
    cat "$scratch/package.log"
    echo "package test: tools/package.sh made no package" >&2
    rm -rf "$scratch"
    exit 1
fi
installed=no
before="$scratch/packages-before"
dpkg-query -W -f='${Package}\n' | sort >"$before"

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
check() {  # check DESCRIPTION COMMAND...: runs the command, a failure is counted with its description
    local what=$1
    shift
    if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

# Ends the programs this test started, removes the package and what its installation pulled in.
cleanup() {
    local pid
    for pid in ${started_pids:-}; do kill "$pid" 2>/dev/null || true; done
    if [ "$installed" = yes ]; then
        apt_get purge zol >/dev/null || true
        local added
        added=$(comm -13 "$before" <(dpkg-query -W -f='${Package}\n' | sort) | tr '\n' ' ')
        [ -z "$added" ] || apt_get purge $added >/dev/null || true
    fi
    rm -rf "$scratch"
}
trap cleanup EXIT

echo "installing $deb"
apt_get install --no-install-recommends "$deb" >"$scratch/apt-install.log" || {
    cat "$scratch/apt-install.log"
    exit 1
}
installed=yes
added=$(comm -13 "$before" <(dpkg-query -W -f='${Package}\n' | sort) | grep -vx zol | tr '\n' ' ' || true)
[ -z "$added" ] || echo "note: the installation pulled in $added (removed again at the end)"

have_kiravu=no
dpkg -L zol | grep -qx /usr/lib/zol/kiravu && have_kiravu=yes
programs=(zol sfzol winzol)
[ "$have_kiravu" = no ] || programs+=(kiravu)

# --- Layout -----------------------------------------------------------------------------------
for p in "${programs[@]}"; do
    check "/usr/bin/$p leads to /usr/lib/zol/$p" test "$(readlink -f "/usr/bin/$p")" = "/usr/lib/zol/$p"
    check "/usr/lib/zol/$p is the program the build wrote" cmp -s "/usr/lib/zol/$p" "$package_build/bin/$p"
done
check "hlbc is installed as a command" test -x /usr/bin/hlbc
check "/usr/bin/zolkey is the program the build wrote" cmp -s /usr/bin/zolkey "$package_build/bin/zolkey"
check "WINZOL.HLB is installed once, under that spelling" \
    test "$(find /usr/lib/zol -maxdepth 1 -iname winzol.hlb -printf '%f\n')" = WINZOL.HLB
check "ZOLCMD.HLB is installed" test -f /usr/lib/zol/ZOLCMD.HLB
check "sfzol needs no shared library" bash -c '! readelf -lW /usr/lib/zol/sfzol | grep -q INTERP'
check "the package has no maintainer scripts" \
    bash -c '! dpkg-deb --ctrl-tarfile "$1" | tar -t | grep -Eq "(pre|post)(inst|rm)"' _ "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6widgets6 fonts-ipafont-gothic libstdc++6; do
    check "the package depends on $d" grep -q "$d" <<<"$depends"
done

# --- zol and the self-free programs, from a folder outside the checkout --------------------------
work="$scratch/work"
mkdir -p "$work/out" "$work/away" "$work/winzol-layout"
cd "$work"
export LC_ALL=C.UTF-8
printf 'Minutes of the May meeting.\n' >notes.txt
head -c 50000 /dev/urandom >plan.doc
run_ok() { "$@" >"$scratch/last.out" 2>&1; }
check "zol -l locks two files" run_ok zol -p kej -l lock.zol notes.txt plan.doc
check "zol -t lists both locks" bash -c 'zol -p kej -t lock.zol | grep -q "notes.txt" && zol -p kej -t lock.zol | grep -q "plan.doc"'
check "zol -t with a wrong password ends with status 1" bash -c 'zol -p bad -t lock.zol >/dev/null; [ $? -eq 1 ]'
check "zol -f frees both files" bash -c 'cd out && zol -p kej -f ../lock.zol >/dev/null && cmp -s notes.txt ../notes.txt && cmp -s plan.doc ../plan.doc'
check "zol -x builds a self-free archive" run_ok zol -p kej -x lock.zol sample
check "the self-free archive frees its locks" bash -c 'cd away && ../sample.exe -p kej -f >/dev/null && cmp -s plan.doc ../plan.doc && cmp -s notes.txt ../notes.txt'
check "the self-free archive gives its lock archive back" bash -c 'cd away && ../sample.exe -p kej -e copy.zol >/dev/null && cmp -s copy.zol ../lock.zol'
# WINZOL writes a self-free archive as SFZOL.EXE from its program directory followed by the lock
# archive; the installed sfzol must run in that layout too.
cat /usr/lib/zol/sfzol lock.zol >winzol-layout/self.exe
chmod +x winzol-layout/self.exe
check "sfzol from the program directory runs with an archive behind it" bash -c 'cd winzol-layout && ./self.exe -p kej -f >/dev/null && cmp -s plan.doc ../plan.doc'
# The package has no test hooks: ZOL_FAULT makes no installed program fail, and no program holds it.
check "the installed zol ignores ZOL_FAULT" \
    bash -c 'ZOL_FAULT=write:1 zol -p kej -l fault.zol notes.txt >/dev/null && zol -p kej -t fault.zol | grep -q notes.txt'
check "the self-free archive ignores ZOL_FAULT" \
    bash -c 'cd away && ZOL_FAULT=write:1 ../sample.exe -p kej -e fault.zol >/dev/null && cmp -s fault.zol ../lock.zol'
for p in "${programs[@]}"; do
    check "/usr/lib/zol/$p holds no fault hook" bash -c '! grep -q ZOL_FAULT "$1"' _ "/usr/lib/zol/$p"
    check "/usr/lib/zol/$p holds no fixed randomness" bash -c '! grep -q ZOL_FIXED_RANDOM "$1"' _ "/usr/lib/zol/$p"
done
# Nor the fixed randomness of the known answers: two strong archives of the same file differ.
check "the installed zol ignores ZOL_FIXED_RANDOM" \
    bash -c 'export ZOL_FORMAT=strong:m=8M,t=1 ZOL_FIXED_RANDOM=kat-1
             zol -p kej -l fixed1.zol notes.txt >/dev/null && zol -p kej -l fixed2.zol notes.txt >/dev/null &&
             ! cmp -s fixed1.zol fixed2.zol && zol -p kej -t fixed1.zol | grep -q notes.txt'
check "zolkey converts the archive into a strong one that zol frees" \
    bash -c 'zolkey -p kej -k -t 1 -m 8M lock.zol strong.zol >/dev/null && head -c 10 strong.zol | grep -q ZOLSTRONG && cd away && rm -f plan.doc && zol -p kej -f ../strong.zol >/dev/null && cmp -s plan.doc ../plan.doc'
check "zolkey changes the strong archive's password" \
    bash -c 'zolkey -p kej -n jek -c strong.zol >/dev/null && zol -p jek -t strong.zol | grep -q plan.doc && ! zol -p kej -t strong.zol >/dev/null'
check "the installed zolkey ignores ZOL_FAULT" \
    bash -c 'ZOL_FAULT=write:1 zolkey -p jek -w -t 2 strong.zol >/dev/null && zol -p jek -t strong.zol | grep -q plan.doc'
check "/usr/bin/zolkey holds no fault hook" bash -c '! grep -q ZOL_FAULT /usr/bin/zolkey'
check "hlbc reads the installed help library back to the same bytes" bash -c 'hlbc --dump /usr/lib/zol/WINZOL.HLB >help.src && hlbc help.src -o help.hlb && cmp -s help.hlb /usr/lib/zol/WINZOL.HLB'

# --- Manual pages --------------------------------------------------------------------------------
pages=(zol winzol hlbc zolkey)
[ "$have_kiravu" = no ] || pages+=(kiravu)
for p in "${pages[@]}"; do
    for page in "/usr/share/man/man1/$p.1" "/usr/share/man/ja/man1/$p.1"; do
        check "man -l $page gives no warning" \
            bash -c '[ -z "$(MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>&1 >/dev/null)" ]' _ "$page"
    done
done
check "man zol finds the English page" test "$(man -w zol)" = /usr/share/man/man1/zol.1
# -L stands for a Japanese locale, which this machine need not have generated.
check "man zol finds the Japanese page for Japanese" test "$(man -L ja -w zol)" = /usr/share/man/ja/man1/zol.1
check "the Japanese page shows the exit status" bash -c 'MANWIDTH=80 man -L ja zol 2>/dev/null | grep -q "終了ステータス"' 
check "man zol describes the exit status and ZOL_DRIVES" \
    bash -c 'text=$(MANWIDTH=80 man zol 2>/dev/null); grep -q "EXIT STATUS" <<<"$text" && grep -q ZOL_DRIVES <<<"$text"'

# --- Desktop integration (the triggers of the desktop database and the file types ran) ------------
entries=(winzol)
[ "$have_kiravu" = no ] || entries+=(kiravu)
for e in "${entries[@]}"; do
    check "desktop-file-validate $e.desktop" desktop-file-validate "/usr/share/applications/$e.desktop"
    check "the $e icon is in the hicolor theme" test -f "/usr/share/icons/hicolor/48x48/apps/$e.png"
done
check ".zol files open in winzol" grep -q '^application/x-zol-archive=.*winzol.desktop' /usr/share/applications/mimeinfo.cache
[ "$have_kiravu" = no ] ||
    check ".hlb files open in kiravu" grep -q '^application/x-zol-help-library=.*kiravu.desktop' /usr/share/applications/mimeinfo.cache
check "the file type database knows *.zol" grep -q ':application/x-zol-archive:\*\.zol' /usr/share/mime/globs2

# --- winzol on the offscreen platform, opening an archive named by a file manager -----------------
export XDG_RUNTIME_DIR="$scratch/run"
mkdir -m 700 "$XDG_RUNTIME_DIR"
export QT_QPA_PLATFORM=offscreen
cp lock.zol "$work/my archive.zol"
windows_of() { "$winpost" windows | awk -v pid="$1" '$2 == pid { print $1 }'; }
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds, or the deadline passes
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}
has_window() { [ -n "$(windows_of "$1")" ]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
others() { "$winpost" windows | awk -v pid="$1" '$2 != pid { print $2 }' | head -n 1; }
has_other() { [ -n "$(others "$1")" ]; }

window_count() { [ "$(windows_of "$1" | wc -l)" -eq "$2" ]; }

# A name code page 932 cannot hold (é) is named in a box; the archive after it still counts.
winzol "$work/café.zol" "$work/my archive.zol" >"$scratch/winzol.log" 2>&1 &
winzol_pid=$!
started_pids="$winzol_pid"
if wait_for 30 has_window "$winzol_pid"; then
    echo "ok: the installed winzol shows its window"
    dialog=$(windows_of "$winzol_pid" | head -n 1)
    if wait_for 30 window_count "$winzol_pid" 2; then
        echo "ok: winzol names the argument it cannot use in a box"
        check "posting OK to the box" "$winpost" post "$(windows_of "$winzol_pid" | tail -n 1)" 273 1
        check "the box closes on OK" wait_for 30 window_count "$winzol_pid" 1
    else
        fail "winzol showed no box for an argument that code page 932 cannot hold"
    fi
    if [ "$have_kiravu" = yes ]; then
        check "posting the help command" "$winpost" post "$dialog" 273 181  # WM_COMMAND 181
        if wait_for 30 has_other "$winzol_pid"; then
            viewer_pid=$(others "$winzol_pid")
            started_pids="$started_pids $viewer_pid"
            check "winzol's help started the installed kiravu" \
                test "$(readlink "/proc/$viewer_pid/exe")" = /usr/lib/zol/kiravu
            check "kiravu was given WINZOL.HLB" grep -qx WINZOL.HLB <(tr '\0' '\n' <"/proc/$viewer_pid/cmdline")
        else
            fail "winzol's help started no viewer"
        fi
    fi
    check "posting the exit command" "$winpost" post "$dialog" 273 103  # WM_COMMAND 103
    check "winzol ends on its exit command" wait_for 30 ended "$winzol_pid"
    wait "$winzol_pid" && status=0 || status=$?
    check "winzol ended with status 0" test "$status" -eq 0
    [ -z "${viewer_pid:-}" ] || check "kiravu closed when winzol ended" wait_for 30 ended "$viewer_pid"
else
    fail "the installed winzol shows no window: $(cat "$scratch/winzol.log")"
fi

# kiravu with a file manager's name. A library that does not load leaves a box open, and a viewer
# with a box open does not end on its exit command; so a viewer that ends at once loaded its library.
if [ "$have_kiravu" = yes ]; then
    cp /usr/lib/zol/WINZOL.HLB "$work/My Help.hlb"
    start_viewer() {
        kiravu "$1" >>"$scratch/kiravu.log" 2>&1 &
        viewer_pid=$!
        started_pids="$started_pids $viewer_pid"
        wait_for 30 has_window "$viewer_pid"
    }
    if start_viewer "$work/My Help.hlb"; then
        check "posting the exit command to kiravu" "$winpost" post "$(windows_of "$viewer_pid")" 273 103
        check "kiravu opened a library whose name has a blank (and ended on its exit command)" \
            wait_for 30 ended "$viewer_pid"
    else
        fail "the installed kiravu shows no window: $(cat "$scratch/kiravu.log")"
    fi
    if start_viewer "$work/No Such.hlb"; then
        check "kiravu reports a library that is not there in a box" wait_for 30 window_count "$viewer_pid" 2
        kill "$viewer_pid"
    fi
    if start_viewer "$work/café.hlb"; then
        check "kiravu names an argument code page 932 cannot hold in a box" \
            wait_for 30 window_count "$viewer_pid" 2
        kill "$viewer_pid"
    fi
fi
unset QT_QPA_PLATFORM XDG_RUNTIME_DIR
cd /

# --- Removal ------------------------------------------------------------------------------------
apt_get purge zol >"$scratch/apt-purge.log" || cat "$scratch/apt-purge.log"
added=$(comm -13 "$before" <(dpkg-query -W -f='${Package}\n' | sort) | tr '\n' ' ')
[ -z "$added" ] || apt_get purge $added >/dev/null
installed=no
check "the package is removed" bash -c '! dpkg-query -W -f="\${Status}" zol 2>/dev/null | grep -q "ok installed"'
check "no program is left" bash -c '[ ! -e /usr/lib/zol ] && [ ! -e /usr/bin/zol ] && [ ! -e /usr/bin/winzol ] && [ ! -e /usr/bin/hlbc ] && [ ! -e /usr/bin/zolkey ]'
check "the file types are gone from the database" bash -c '! grep -q x-zol /usr/share/mime/globs2 /usr/share/applications/mimeinfo.cache'
check "the machine has the packages it had before" cmp -s "$before" <(dpkg-query -W -f='${Package}\n' | sort)

if [ "$failures" -ne 0 ]; then
    echo "package test: $failures check(s) failed"
    exit 1
fi
echo "package test: every check passed"
