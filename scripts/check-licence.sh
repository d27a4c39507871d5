#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that every source file of the project names its licence in an SPDX line near its top.
# Files that came from elsewhere (tests/data) keep their own notice. Exit status 1 on any file without it.
#   scripts/check-licence.sh [SOURCE_ROOT]
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"
missing=0
while read -r f; do
    case "$f" in
        *.cpp | *.h | *.sh | *.py | *.cmake | */CMakeLists.txt | CMakeLists.txt | *.bash | *.awk | .ci/run) ;;
        *) continue ;;
    esac
    case "$f" in tests/data/*) continue ;; esac
    if ! head -3 "$f" | grep -q 'SPDX-License-Identifier: MIT'; then
        echo "$f: no SPDX-License-Identifier line in its first lines"
        missing=1
    fi
done < <(git ls-files 2>/dev/null || find . -type f -not -path "./build*" -printf "%P\n")
exit $missing
