#!/usr/bin/env bash
# Whole updates with vandrel-flash against the simulator (zero busy time), through the real
# serial code on a pseudo-terminal: the built-in image (MERO, M32C/87 pages) and a TOVA
# firmware of 1,000 lines, each without and with the trace file. Prints the wall time, the
# protocol's floor (the sum of the pauses the protocol prescribes; a pseudo-terminal has no
# wire time), their ratio and the peak memory of vandrel-flash (/usr/bin/time -v). Before each
# case it measures how late this machine ends 2 ms and 50 ms sleeps just then, and shows what
# those late wake-ups add up to over the case's pauses ("late ms"): on a busy machine that,
# not the updater, is most of the time above the floor.
#   bench/run_update_bench.sh [BUILD_DIR]      (default: build-update-bench, Release)
#   CASES="mero-off tova-on" bench/run_update_bench.sh    only some of the four cases
# The MERO update takes about three minutes per case: that is the protocol's own pace.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-update-bench}
cases=${CASES:-"mero-off mero-on tova-off tova-on"}
tova_lines=${TOVA_LINES:-1000}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANDREL_BUILD_BENCH=ON \
    -DVANDREL_BUILD_TESTS=OFF -DVANDREL_BUILD_GUI=OFF >/dev/null
fi
cmake --build "$build" --target vandrel-flash vandrel-sim vandrel-genfw vandrel-update-floor \
  vandrel-sleep-overshoot >/dev/null
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found (Debian package time)"; exit 1; }

tmp=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

"$build/tools/vandrel-genfw" --builtin --out "$tmp/builtin.mot"
"$build/tools/vandrel-genfw" --family tova --lines "$tova_lines" --out "$tmp/tova-bench.mot"

printf '%-6s %-6s %6s %9s %9s %7s %11s %9s\n' case trace units "time ms" "floor ms" ratio \
  "late ms" "peak KiB"
for case in $cases; do
  family=${case%-*}
  trace=${case#*-}
  sim_args=(--fast --print-path --exit-after-update --ignore-stdin)
  flash_args=()
  if [ "$family" = tova ]; then
    sim_args+=(--family tova)
    firmware=$tmp/tova-bench.mot
    flash_args+=("$firmware")
  else
    firmware=$tmp/builtin.mot   # only for the floor: vandrel-flash sends its built-in image
  fi
  [ "$trace" = on ] && flash_args+=(--trace "$tmp/trace.log")
  rm -f "$tmp/trace.log"

  read -r late_short late_long precise_short precise_long < <("$build/bench/vandrel-sleep-overshoot")

  "$build/sim/vandrel-sim" "${sim_args[@]}" >"$tmp/sim.out" 2>"$tmp/sim.err" &
  sim_pid=$!
  for _ in $(seq 100); do [ -s "$tmp/sim.out" ] && break; sleep 0.05; done
  port=$(head -n 1 "$tmp/sim.out")

  start=$(date +%s%N)
  status=0
  /usr/bin/time -v -o "$tmp/time.txt" "$build/app/cli/vandrel-flash" --port "$port" \
    "${flash_args[@]}" >"$tmp/flash.out" 2>&1 || status=$?
  stop=$(date +%s%N)
  wait "$sim_pid" || true
  sim_pid=
  if [ "$status" -ne 0 ]; then
    echo "$case: vandrel-flash ended with status $status:"; tail -n 20 "$tmp/flash.out"; exit 1
  fi

  read -r units floor < <("$build/bench/vandrel-update-floor" "$family" "$firmware")
  ms=$(( (stop - start) / 1000000 ))
  peak=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$tmp/time.txt")
  ratio=$(awk -v a="$ms" -v b="$floor" 'BEGIN {printf "%.4f", a / b}')
  # Pauses per unit: M32C/87 page three of 50 ms; TOVA record one of 50 ms, ten of 2 ms.
  late_over() {  # short and long overshoot -> ms over the case's pauses
    if [ "$family" = tova ]; then
      awk -v n="$units" -v s="$1" -v l="$2" 'BEGIN {printf "%.0f", n * (l + 10 * s)}'
    else
      awk -v n="$units" -v l="$2" 'BEGIN {printf "%.0f", n * 3 * l}'
    fi
  }
  late="$(late_over "$late_short" "$late_long")/$(late_over "$precise_short" "$precise_long")"
  printf '%-6s %-6s %6s %9s %9s %7s %11s %9s\n' "$family" "$trace" "$units" "$ms" "$floor" \
    "$ratio" "$late" "$peak"
  if [ "$trace" = on ]; then
    printf '%-6s trace file %s bytes\n' "" "$(stat -c %s "$tmp/trace.log")"
  fi
done
echo "late ms: what late wake-ups add over the case's pauses, from the overshoot measured just before"
echo "it: with plain sleeps / with the clock vandrel-flash uses (it waits out the end of each pause)."
