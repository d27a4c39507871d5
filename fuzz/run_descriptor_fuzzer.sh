#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the report-descriptor fuzzer with clang (libFuzzer, ASan, UBSan) and runs it.
# Usage: fuzz/run_descriptor_fuzzer.sh [SECONDS]   (default 120)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-120}
out=${KESTROVE_FUZZ_DIR:-build-fuzz}
mkdir -p "$out/descriptor-corpus"
# Seed with the real devices' descriptors.
cp tests/data/hid-descriptors/*.bin "$out/descriptor-corpus/" 2>/dev/null || true
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -I. \
  fuzz/descriptor_fuzzer.cpp hid/linux/report_descriptor.cpp -o "$out/descriptor_fuzzer"
"$out/descriptor_fuzzer" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 \
  -artifact_prefix="$out/descriptor-" "$out/descriptor-corpus"
