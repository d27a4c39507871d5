#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian packages Kestrove needs. Safe to run again.
#   scripts/install-deps.sh          everything: build, run, tests (with the VM test's kernel and qemu)
#   scripts/install-deps.sh --run    only what building and running the program and the demo need
set -euo pipefail
run_packages=(
  build-essential cmake pkg-config git
  qt6-base-dev libudev-dev libsystemd-dev nlohmann-json3-dev libcli11-dev libssl-dev help2man
  xvfb x11-utils xauth
  fonts-wqy-microhei fonts-liberation
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  srecord clang clang-format hyperfine imagemagick
  desktop-file-utils lintian debootstrap
  dbus-daemon python3-dbusmock
  qemu-system-x86 linux-image-amd64 busybox-static
  bluez bluez-test-tools python3-dbus python3-gi
)
packages=("${run_packages[@]}")
[ "${1:-}" = "--run" ] || packages+=("${test_packages[@]}")

"$(dirname "$0")/install-packages.sh" "${packages[@]}"
