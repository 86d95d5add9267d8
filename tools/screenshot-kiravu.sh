#!/usr/bin/env bash
# Renders kiravu's window with WINZOL.HLB open into docs/kiravu.png, on Qt's offscreen platform:
# builds the help libraries and the snapshot program, opens the library as kiravu's command line
# does, follows the first child line and grabs the window. Rerunnable.
# Usage: tools/screenshot-kiravu.sh [build-folder]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$top/build}")
[ -f "$build/CMakeCache.txt" ] || cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target help_libraries kiravu_snapshot >/dev/null

# The library is copied into a scratch folder mounted as drive d:, so every run shows the same path.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
export ZOL_DRIVES="d=$scratch"
cp "$build/bin/WINZOL.HLB" "$build/bin/ZOLCMD.HLB" "$scratch/"
mkdir -p "$top/docs"
QT_QPA_PLATFORM=offscreen "$build/bin/kiravu_snapshot" "$scratch/WINZOL.HLB" "$top/docs/kiravu.png" 0
echo "wrote $top/docs/kiravu.png"
