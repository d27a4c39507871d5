#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times `kestrove-cli inspect` as a whole process beside srec_cat converting the same file to binary:
# a full 64 KiB image of 4096 records of 16 bytes (random bytes under a type-2 record and an identity marker).
#   bench/compare_hex_loading.sh [build folder, default build-bench] [runs, default 200]
# Build a release kestrove-cli first:
#   cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release && cmake --build build-bench --target kestrove-cli
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-bench}"
runs="${2:-200}"
cli="$build/cli/kestrove-cli"
[ -x "$cli" ] || { echo "no $cli: build kestrove-cli first (see the top of this script)" >&2; exit 2; }
command -v srec_cat >/dev/null || { echo "srec_cat is missing (scripts/install-deps.sh)" >&2; exit 2; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
head -c 65536 /dev/urandom >"$work/random.bin"
srec_cat -generate 0 11 -repeat-data 0x02 0x08 0x00 0xC0 0x03 0x00 0x00 0xC0 0x01 0x00 0x00 \
         -generate 0x100 0x10C -repeat-data 1 2 3 4 5 0x12 0x34 5 4 3 2 1 \
         "$work/random.bin" -binary -exclude 0 11 0x100 0x10C \
         -o "$work/full.hex" -intel -Output_Block_Size 16 -address-length=2
echo "file: $(grep -c '^:10' "$work/full.hex") records of 16 bytes, $(stat -c %s "$work/full.hex") bytes"

# Both must build the same image before their times mean anything.
"$cli" inspect "$work/full.hex" --image "$work/ours.bin" >/dev/null
srec_cat "$work/full.hex" -intel -o "$work/theirs.bin" -binary
cmp "$work/ours.bin" "$work/theirs.bin"

inspect=("$cli" inspect "$work/full.hex")
inspect_image=("$cli" inspect "$work/full.hex" --image "$work/out1.bin")
convert=(srec_cat "$work/full.hex" -intel -o "$work/out2.bin" -binary)

if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 20 --runs "$runs" --style basic \
    -n "kestrove-cli inspect" "${inspect[*]}" \
    -n "kestrove-cli inspect --image" "${inspect_image[*]}" \
    -n "srec_cat -intel -o out.bin -binary" "${convert[*]}"
else
  per_run() {  # mean wall time of one run in microseconds, over $runs runs
    local start end
    for ((i = 0; i < 20; i++)); do "$@" >/dev/null; done
    start=$(date +%s%N)
    for ((i = 0; i < runs; i++)); do "$@" >/dev/null; done
    end=$(date +%s%N)
    echo "$(((end - start) / runs / 1000)) us"
  }
  echo "kestrove-cli inspect:             $(per_run "${inspect[@]}") per run ($runs runs)"
  echo "kestrove-cli inspect --image:     $(per_run "${inspect_image[@]}") per run"
  echo "srec_cat -intel -o out.bin -binary: $(per_run "${convert[@]}") per run"
fi
