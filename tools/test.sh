#!/usr/bin/env bash
# Installs what is missing; checks the format of the sources; builds the fuzz targets with clang
# without running them, so that they cannot stop building unseen; builds the suite (warnings as
# errors) and runs every test: once in the normal build and once under AddressSanitizer and UBSan
# (both with the test hooks, tools/build.sh); then builds the Debian package, installs it, uses the
# installed programs and removes it again (tests/dist/install_test.sh, which needs root or sudo).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bash "$top/tools/setup.sh"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

bash "$top/tools/format.sh" --check || { echo "tools/format.sh --check: the files above are not formatted" >&2; exit 1; }

# A minute or so on a few cores; far longer means something is wrong with the build itself.
timeout 600 bash "$top/fuzz/build.sh"

# The normal build turns warnings into errors, so that CI fails on a new one.
bash "$top/tools/build.sh" "$top/build" -DZOL_WERROR=ON
(cd "$top/build" && ctest --output-on-failure -j"$(nproc)" --timeout 300)
bash "$top/tests/dist/install_test.sh" "$top/build"

bash "$top/tools/build.sh" "$top/build-asan" -DZOL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(cd "$top/build-asan" && ctest --output-on-failure -j"$(nproc)" --timeout 600)
