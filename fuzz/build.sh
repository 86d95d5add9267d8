#!/usr/bin/env bash
# Builds the five fuzz targets with clang and runs none of them, so that CI sees at once when one no
# longer builds (bash fuzz/build.sh). Objects are kept in build-fuzz/obj/ and only what changed is
# compiled again; ZOL_FUZZ_JOBS sets how many compile at a time (all cores when unset).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/fuzz/common.sh"
for target in "${fuzz_targets[@]}"; do
  fuzz_build "$target"
  echo "built $fuzz_root/$target/${target}_fuzz"
done
