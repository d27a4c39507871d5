#!/usr/bin/env bash
# Installs the Debian packages Kestrove needs to build, test and run. Safe to run again.
set -euo pipefail
packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libudev-dev libgtest-dev libgmock-dev libbenchmark-dev
  srecord clang hyperfine
  xvfb x11-utils xauth imagemagick
  fonts-wqy-microhei fonts-liberation
  desktop-file-utils
  qemu-system-x86 linux-image-amd64 busybox-static
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
