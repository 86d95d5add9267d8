#!/usr/bin/env bash
# Builds the Debian package of the suite: a release build (no tests, no test hooks, never the
# sanitizer build) in build-package/ (or the folder given as $1), then CPack. Prints the path of
# the .deb.
# Install it with: sudo apt-get install ./build-package/package/zol_*.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
dir=$(realpath -m "${1:-$top/build-package}")
bash "$top/tools/setup.sh" >&2
cmake -S "$top" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
      -DZOL_SANITIZE=OFF -DZOL_BUILD_TESTS=OFF -DZOL_TEST_HOOKS=OFF -DZOL_WERROR=OFF >&2
cmake --build "$dir" -j"$(nproc)" >&2
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB >&2)
ls "$dir"/package/*.deb
