#!/usr/bin/env bash
# Installs what building and testing the suite needs on a Debian machine (run as root or with sudo);
# clang-format for the format check of tools/test.sh; python3-nacl for the strong format's known
# answers.
set -euo pipefail
# clang and its sanitizer and fuzzer runtimes build the fuzz targets (fuzz/build.sh).
packages=(cmake g++ make pkgconf clang libclang-rt-dev libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev
          libsodium-dev python3-nacl
          qt6-base-dev libgl-dev libx11-dev libxfixes-dev fonts-ipafont-gothic fonts-ipafont-mincho
          locales xvfb xauth python3 dpkg-dev man-db groff-base desktop-file-utils shared-mime-info
          hicolor-icon-theme clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  $sudo_cmd apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y "${missing[@]}"
fi
