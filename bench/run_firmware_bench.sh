#!/usr/bin/env bash
# Preparing the built-in image (copy, decipher, Validate, page memory, every page) against
# srec_cat turning the same plain text into a binary image filled with 0xFF over the same
# range as the page memory. Prints both medians and the ratio.
#   bench/run_firmware_bench.sh [BUILD_DIR]    (default: build-bench, Release with -O2)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
runs=${RUNS:-7}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" \
    -DVANDREL_BUILD_BENCH=ON \
    -DVANDREL_BUILD_TESTS=OFF -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_SIM=OFF
fi
cmake --build "$build" --target vandrel_bench_firmware
bench=$build/bench/vandrel_bench_firmware

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

"$bench" --benchmark_filter=BM_PrepareBuiltInImage --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_out="$tmp/bench.csv" \
  --benchmark_out_format=csv >/dev/null
ours=$(awk -F, '/BM_PrepareBuiltInImage_median/ {print $3}' "$tmp/bench.csv")

read -r base size < <("$bench" --write-plain "$tmp/builtin.mot")
end=$((base + size))
command -v srec_cat >/dev/null || { echo "srec_cat not found (package srecord)"; exit 1; }
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  srec_cat "$tmp/builtin.mot" -fill 0xFF "$base" "$end" -offset "-$base" -o "$tmp/out.bin" -binary
  stop=$(date +%s%N)
  times+=($(( (stop - start) / 1000 )))
done
theirs=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.3f", a[int((NR+1)/2)]/1000}')

printf 'built-in image: %s characters, page memory %s bytes from %s\n' \
  "$(stat -c %s "$tmp/builtin.mot")" "$size" "$base"
printf 'vandrel prepare (median of %d): %8.3f ms\n' "$runs" "$ours"
printf 'srec_cat binary (median of %d): %8.3f ms\n' "$runs" "$theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "srec_cat / vandrel: %.1fx\n", b / a}'
