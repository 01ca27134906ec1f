#!/usr/bin/env bash
# The updater's main job without hardware: update a simulated MERO instrument with the
# built-in firmware through the real serial code, check its flash byte for byte, and set
# the time taken against the protocol's floor.
#   scripts/demo.sh          with vandrel-flash, the command-line updater
#   scripts/demo.sh --gui    the same update in the dialog (needs a display)
set -euo pipefail
cd "$(dirname "$0")/.."

gui=false
case "${1:-}" in
  "") ;;
  --gui) gui=true ;;
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "usage: scripts/demo.sh [--gui]" >&2; exit 2 ;;
esac
if $gui && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "demo.sh --gui needs a display (DISPLAY or WAYLAND_DISPLAY); run scripts/demo.sh without it." >&2
  exit 1
fi

cat <<'EOF'
Vandrel demo: the built-in firmware (Zevrin MERO) into a simulated instrument.
The M32C/87 boot-loader protocol prescribes about 150 ms of pauses for every 256-byte page
(clear status, program, status poll); the built-in firmware fills about 1,100 pages, so the
update takes about 3 minutes. That is the real protocol's pace, not slowness of the demo.

EOF

scripts/install-deps.sh
build=${VANDREL_BUILD_DIR:-build}   # another build folder may be named here
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
targets=(vandrel-flash vandrel-sim vandrel-genfw)
$gui && targets+=(vandrel)
echo "Building ${targets[*]} in $build/ ..."
cmake --build "$build" --target "${targets[@]}" >/dev/null

tmp=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The simulated MERO instrument: no busy time of its own, so what remains is the protocol.
"$build/sim/vandrel-sim" --fast --print-path --exit-after-update --ignore-stdin \
  --output "$tmp/flash.srec" >"$tmp/sim.out" 2>"$tmp/sim.err" &
sim_pid=$!
for _ in $(seq 100); do [ -s "$tmp/sim.out" ] && break; sleep 0.05; done
port=$(head -n 1 "$tmp/sim.out")
[ -n "$port" ] || { echo "the simulator did not start:"; cat "$tmp/sim.err"; exit 1; }
echo "Simulated instrument on $port"
echo

status=0
start=$(date +%s%N)
if $gui; then
  echo "In the dialog: confirm the reminder, leave the port on \"Auto\" (it finds $port), press"
  echo "Update, and close the dialog with Cancel when the update has completed."
  VANDREL_EXTRA_PORTS=$port "$build/app/qt/vandrel" || status=$?
else
  "$build/app/cli/vandrel-flash" --port "$port" || status=$?
fi
stop=$(date +%s%N)

# The simulator ends by itself after a whole update; otherwise it is told to stop. Either
# way it then writes its flash.
if kill -0 "$sim_pid" 2>/dev/null; then
  for _ in $(seq 100); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.05; done
  kill "$sim_pid" 2>/dev/null || true
fi
wait "$sim_pid" || true
sim_pid=
echo
if [ "$status" -ne 0 ]; then
  echo "The update did not complete (exit status $status)."
  exit 1
fi

# The firmware's base: the page of its first data record, as the updater's page memory
# starts there. Both memories are compared from there to 0xFFFFFF, erased bytes as 0xFF.
"$build/tools/vandrel-genfw" --builtin --out "$tmp/builtin.mot"
first=$(grep -m1 '^S2' "$tmp/builtin.mot" | cut -c5-10)
base=$(( 0x$first & ~0xFF ))
top=$(( 0x1000000 ))
to_binary() {
  srec_cat "$1" -fill 0xFF "$base" "$top" -crop "$base" "$top" -offset "-$base" \
    -o "$2" -binary
}
to_binary "$tmp/builtin.mot" "$tmp/expected.bin"
[ -f "$tmp/flash.srec" ] || { echo "The simulator wrote no flash dump."; exit 1; }
to_binary "$tmp/flash.srec" "$tmp/flash.bin"
bytes=$(( top - base ))
if cmp -s "$tmp/expected.bin" "$tmp/flash.bin"; then
  printf 'Flash check: the instrument'"'"'s flash from 0x%06X to 0xFFFFFF (%d bytes) equals the\n' \
    "$base" "$bytes"
  echo "built-in firmware byte for byte."
else
  printf 'Flash check FAILED: the flash from 0x%06X to 0xFFFFFF differs from the built-in firmware:\n' "$base"
  cmp "$tmp/expected.bin" "$tmp/flash.bin" | head -n 5 || true
  exit 1
fi

$gui && exit 0

# The protocol's floor: the pauses it prescribes, with no wire time on a pseudo-terminal.
# Connection 18 x 20 + 50 + 50, pause before the speed change 20, speed change 2 x 50,
# version 50, two unlocks 2 x 50, erase 3 x 50, every page holding data 3 x 50 (clear
# status, after the program command, first status poll), lock 50, back to 9600 2 x 50.
pages=$(od -An -v -tx1 -w256 "$tmp/expected.bin" | tr -d ' ' | grep -vc '^\(ff\)*$' || true)
floor=$(( 460 + 20 + 100 + 50 + 100 + 150 + pages * 150 + 50 + 100 ))
ms=$(( (stop - start) / 1000000 ))
awk -v ms="$ms" -v floor="$floor" -v pages="$pages" 'BEGIN {
  printf "Time: %.1f s for %d pages; the protocol'"'"'s floor (sum of its mandatory pauses): %.1f s;\n", ms / 1000, pages, floor / 1000
  printf "ratio %.3f.\n", ms / floor
}'
