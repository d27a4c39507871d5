#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the C++ sources are laid out as .clang-format says. Exit status 1 on any difference.
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/install-deps.sh)"; exit 1; }
mapfile -t files < <({ git ls-files '*.cpp' '*.h' 2>/dev/null ||
    find . -type f \( -name '*.cpp' -o -name '*.h' \) -not -path './build*' -printf '%P\n'; } | grep -v '^tests/data/')
if [ "${1:-}" = "--fix" ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
clang-format --dry-run --Werror "${files[@]}"
echo "${#files[@]} files formatted as .clang-format says"
