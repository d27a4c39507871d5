#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds and runs every benchmark of Kestrove in a release build, then prints one table of figures:
# each bench_* program (Google Benchmark), and bench/compare_hex_loading.sh (whole processes).
#   bench/run-all.sh [--filter REGEX] [--no-build]
# --filter picks benchmarks by name (and compare_hex_loading.sh when it matches that name).
# Environment: KESTROVE_BENCH_BUILD_DIR (default build-bench), KESTROVE_BENCH_ARGS (extra arguments
# for every bench_* program, e.g. --benchmark_min_time=0.05), KESTROVE_BENCH_RUNS (compare_hex_loading.sh
# runs, default 200).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build=${KESTROVE_BENCH_BUILD_DIR:-build-bench}
filter=""
do_build=1
while [ $# -gt 0 ]; do
    case $1 in
        --filter) filter=$2; shift 2 ;;
        --no-build) do_build=0; shift ;;
        -h|--help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-all.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done

# Every benchmark source names its program: bench_<what>.cpp builds bench_<what>.
mapfile -t programs < <(find . -path ./build\* -prune -o -name 'bench_*.cpp' -print |
    sed 's|.*/||; s|\.cpp$||' | sort -u)
[ ${#programs[@]} -gt 0 ] || { echo "no benchmarks found" >&2; exit 1; }

if [ "$do_build" -eq 1 ]; then
    scripts/install-deps.sh
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKESTROVE_BUILD_TESTS=OFF -DKESTROVE_BUILD_BENCH=ON >/dev/null
    cmake --build "$build" -j"$(nproc)" --target "${programs[@]}" kestrove-cli
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
table=$work/table
: >"$table"
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}  # benchmarks of the window need no display

for program in "${programs[@]}"; do
    exe=$(find "$build" -type f -perm -u+x -name "$program" | head -1)
    if [ -z "$exe" ]; then echo "-- $program: not built, skipped" >&2; continue; fi
    echo "-- running $program" >&2
    args=(--benchmark_color=false --benchmark_counters_tabular=false)
    [ -n "$filter" ] && args+=("--benchmark_filter=$filter")
    # shellcheck disable=SC2206
    args+=(${KESTROVE_BENCH_ARGS:-})
    if ! "$exe" "${args[@]}" >"$work/$program.out" 2>"$work/$program.err"; then
        echo "-- $program failed:" >&2; tail -5 "$work/$program.err" >&2
        printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$program" "(failed)" "" "" "" "see its output" >>"$table"
        continue
    fi
    # Console rows: NAME TIME UNIT CPU UNIT ITERATIONS [COUNTER=VALUE | label ...]
    awk -v program="$program" -F'[ \t]+' '
        /^-+$/ || /^Benchmark/ || NF < 6 { next }
        $3 !~ /^(ns|us|ms|s)$/ || $5 !~ /^(ns|us|ms|s)$/ { next }
        {
            extra = ""
            for (i = 7; i <= NF; i++) extra = extra (extra == "" ? "" : " ") $i
            printf "%s\t%s\t%s %s\t%s %s\t%s\t%s\n", program, $1, $2, $3, $4, $5, $6, extra
        }' "$work/$program.out" >>"$table"
done

if [ -x bench/compare_hex_loading.sh ] && [ -x "$build/cli/kestrove-cli" ] &&
    { [ -z "$filter" ] || [[ compare_hex_loading =~ $filter ]]; }; then
    echo "-- running compare_hex_loading.sh" >&2
    if bench/compare_hex_loading.sh "$root/$build" "${KESTROVE_BENCH_RUNS:-200}" >"$work/compare.out" 2>&1; then
        # "<name>: <n> us per run ..." lines, or hyperfine's "Benchmark N: <name>" + "Time (mean ± σ): ..." lines.
        awk '
            /^Benchmark [0-9]+: / { name = $0; sub(/^Benchmark [0-9]+: /, "", name); next }
            /Time \(mean/ && name != "" {
                line = $0; sub(/^[^)]*\):[ \t]*/, "", line); split(line, f, /[ \t]+/)
                printf "compare_hex_loading.sh\t%s\t%s %s\t\t\twhole process, mean (sd %s %s)\n", name, f[1], f[2], f[4], f[5]
                name = ""; next
            }
            / us per run/ {
                split($0, parts, ":"); value = parts[2]; sub(/^[ \t]+/, "", value)
                split(value, f, /[ \t]+/)
                printf "compare_hex_loading.sh\t%s\t%s us\t\t\t%s\n", parts[1], f[1], "whole process, mean"
            }' "$work/compare.out" >>"$table"
    else
        echo "-- compare_hex_loading.sh failed:" >&2; tail -5 "$work/compare.out" >&2
        printf 'compare_hex_loading.sh\t(failed)\t\t\t\tsee its output\n' >>"$table"
    fi
fi

# One table.
{
    printf 'program\tbenchmark\ttime\tcpu\titerations\tcounters\n'
    cat "$table"
} | awk -F'\t' '
    { for (i = 1; i <= NF; i++) { cell[NR, i] = $i; if (length($i) > w[i]) w[i] = length($i) } rows = NR; cols = (NF > cols ? NF : cols) }
    END {
        for (r = 1; r <= rows; r++) {
            line = ""
            for (i = 1; i <= cols; i++) line = line sprintf("%-" w[i] "s", cell[r, i]) (i < cols ? "  " : "")
            sub(/ +$/, "", line); print line
            if (r == 1) { sep = ""; for (i = 1; i <= cols; i++) { s = ""; for (k = 0; k < w[i]; k++) s = s "-"; sep = sep s (i < cols ? "  " : "") } print sep }
        }
    }'
