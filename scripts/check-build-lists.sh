#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that the build names its sources: no CMakeLists.txt globs for files, and every .cpp file is listed
# by the CMakeLists.txt of its folder or of a folder above it (as a path from there). fuzz/ is built by
# fuzz/run.sh, not by CMake. Exit status 1 on any violation.
#   scripts/check-build-lists.sh [SOURCE_ROOT]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

status=0
while IFS= read -r list; do
    if grep -n 'file[[:space:]]*([[:space:]]*GLOB' "$list" | sed "s|^|$list:|" >&2; then
        echo "$list: globs for files; list them" >&2
        status=1
    fi
done < <(git ls-files -- 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake')

# Whether some CMakeLists.txt from the file's folder upwards names it as a word.
listed() {
    local file=$1 dir rel pattern
    dir=$(dirname "$file")
    rel=$(basename "$file")
    while :; do
        pattern="(^|[[:space:](\"])${rel//./\\.}([[:space:])\"]|$)"
        if [ -f "$dir/CMakeLists.txt" ] && grep -Eq "$pattern" "$dir/CMakeLists.txt"; then return 0; fi
        [ "$dir" = . ] && return 1
        rel=$(basename "$dir")/$rel
        dir=$(dirname "$dir")
    done
}

while IFS= read -r file; do
    [[ $file == fuzz/* ]] && continue
    if ! listed "$file"; then
        echo "$file: listed in no CMakeLists.txt" >&2
        status=1
    fi
done < <(git ls-files -- '*.cpp')

[ $status -eq 0 ] && echo "every source is listed and no CMakeLists.txt globs"
exit $status
