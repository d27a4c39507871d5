#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) and runs each
# for a while. Not part of the normal build or CI.
#   fuzz/run.sh [seconds per target, default 180] [target...]
# Work corpora, findings (crash-*, leak-*, timeout-*) and logs go to build-fuzz/ under the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-180}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(hex_loader ini_reader terminal_text recording_reader)
out="$root/build-fuzz"
mkdir -p "$out"
CXX="${CXX:-clang++}"
flags=(-std=c++17 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
       -I"$root")

declare -A sources=(
  [hex_loader]="$root/image/hex_loader.cpp $root/image/image_records.cpp $root/image/hex_load_result.cpp
                $root/io/regular_file.cpp"
  [ini_reader]="$root/settings/ini_reader.cpp $root/io/regular_file.cpp"
  [terminal_text]="$root/io/terminal_text.cpp"
  [recording_reader]="$root/record/recording_reader.cpp $root/record/recording.cpp $root/record/operation.cpp
                      $root/record/replay_platform.cpp $root/record/recording_platform.cpp $root/io/regular_file.cpp"
)
declare -A corpora=([hex_loader]=hex [ini_reader]=ini [terminal_text]=text [recording_reader]=recording)
declare -A options=([hex_loader]="-max_len=12000 -dict=$root/fuzz/hex.dict" [ini_reader]="-max_len=4096"
                    [terminal_text]="-max_len=256"
                    [recording_reader]="-max_len=65536 -rss_limit_mb=1024 -dict=$root/fuzz/recording.dict")

for target in "${targets[@]}"; do
  binary="$out/fuzz_$target"
  # shellcheck disable=SC2086
  "$CXX" "${flags[@]}" "$root/fuzz/fuzz_$target.cpp" ${sources[$target]} -o "$binary"
  work="$out/corpus-$target"
  mkdir -p "$work" "$out/artifacts-$target"
  echo "== fuzz_$target for ${seconds}s"
  # shellcheck disable=SC2086
  "$binary" "$work" "$root/fuzz/corpus/${corpora[$target]}" -max_total_time="$seconds" ${options[$target]} \
    -artifact_prefix="$out/artifacts-$target/" -print_final_stats=1 2>"$out/fuzz_$target.log" || {
      echo "fuzz_$target found a problem: see $out/fuzz_$target.log and $out/artifacts-$target/"
      exit 1
    }
  grep -E '^stat::(number_of_executed_units|peak_rss_mb)|Done [0-9]+ runs' "$out/fuzz_$target.log" || true
done
