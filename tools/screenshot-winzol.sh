#!/usr/bin/env bash
# Renders winzol's main dialog with an archive open into docs/winzol.png, on Qt's offscreen
# platform: builds zol and the snapshot program, locks a few sample files with zol, opens the
# archive in winzol's own dialog with its password and grabs the window. Rerunnable.
# Usage: tools/screenshot-winzol.sh [build-folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")  # absolute: the script works in a temporary folder
[ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target zol winzol_snapshot >/dev/null

# The scratch folder is mounted as drive d:, so the picture shows d:\samples on every run.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ZOL_DRIVES="d=$scratch"
work="$scratch/samples"
mkdir "$work"
cd "$work"
printf 'Minutes of the May meeting.\n' > minutes.txt
printf 'Budget 1993: see the attached sheet.\n' > budget.doc
head -c 40000 /dev/zero | tr '\0' 'x' > report.doc
printf 'plain notes\n' > notes.txt
touch -d '1993-05-07 09:05:30' minutes.txt budget.doc report.doc notes.txt
"$build/bin/zol" -p demo -l sample.zol '*.*' >/dev/null
mkdir -p "$top/docs"
QT_QPA_PLATFORM=offscreen "$build/bin/winzol_snapshot" "$work/sample.zol" demo "$top/docs/winzol.png"
echo "wrote $top/docs/winzol.png"

# The result of a lock operation: two more files, locked by winzol's DO into the same archive.
printf 'Travel plan for June.\n' > travel.txt
printf 'Addresses of the committee.\n' > members.doc
touch -d '1993-05-08 14:20:00' travel.txt members.doc
QT_QPA_PLATFORM=offscreen "$build/bin/winzol_snapshot" "$work/sample.zol" demo "$top/docs/winzol-lock.png" lock
echo "wrote $top/docs/winzol-lock.png"
