#!/usr/bin/env bash
# The Windows build from Linux: everything but the Qt dialog, cross-compiled with MinGW-w64
# and warnings as errors, then the tests that need no serial port run under wine.
#   scripts/cross-windows.sh [build-dir]     default build-windows; host tools in <build-dir>-host
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-x86-64 wine wine64

build_dir=${1:-build-windows}
host_dir=${build_dir}-host
jobs=$(nproc)

# The demo firmware and the built-in image's source are generated at build time by
# programs that must run here, so they come from a host build, as does the simulator that
# the Windows updater talks to under wine.
host_tools=(vandrel-genfw vandrel-encipher vandrel-embed)
cmake -S . -B "$host_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVANDREL_BUILD_TESTS=OFF -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_SIM=ON
cmake --build "$host_dir" --target "${host_tools[@]}" vandrel-sim -j "$jobs"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVANDREL_HOST_TOOLS_DIR="$PWD/$host_dir/tools" \
  -DVANDREL_WERROR=ON -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_SIM=OFF -DVANDREL_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"

# Only tests that need no serial port (the dialog's and vandrel-flash's tests here stop
# before an instrument would answer): the port's own tests and everything that talks to
# an instrument run against pseudo-terminals, which Windows does not have.
tests=(
  tests/firmware/vandrel_firmware_tests
  tests/firmware/vandrel_embedded_firmware_tests
  tests/transport/trace_log_test
  tests/transport/kv_exception_test
  tests/transport/cpi_interface_test
  tests/transport/extract_com_name_test
  tests/transport/serial_port_logic_test
  tests/transport/discovery_shared_test
  tests/app/vandrel_dialog_tests
  tests/cli/vandrel_cli_tests
)

# A throw-away wine prefix inside the build folder, without a display and without the
# Mono and Gecko installers.
export WINEPREFIX="$PWD/$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
start=$(date +%s)
wineboot -i >/dev/null 2>&1
trap 'wineserver -k 2>/dev/null || true' EXIT

failed=()
for test in "${tests[@]}"; do
  echo "== wine ${test}.exe"
  if ! timeout 300 wine "$build_dir/${test}.exe" --gtest_brief=1; then
    failed+=("$test")
  fi
done

# Whole updates through the Win32 serial code: wine's COM9 is the simulator's
# pseudo-terminal. Small firmwares keep the protocols' real pauses short.
flash="$build_dir/app/cli/vandrel-flash.exe"
e2e="$build_dir/wine-e2e"
# family, firmware file; the firmware's name gives the unit type.
update_simulator() {
  local family=$1 firmware=$2 received="$e2e/$1.received"
  rm -f "$received" "$e2e/sim-path"
  "$host_dir/sim/vandrel-sim" --family "$family" --fast --print-path --exit-after-update \
    --ignore-stdin --output "$received" >"$e2e/sim-path" &
  local sim=$!
  for _ in $(seq 50); do
    [ -s "$e2e/sim-path" ] && break
    sleep 0.1
  done
  ln -sfn "$(head -n 1 "$e2e/sim-path")" "$WINEPREFIX/dosdevices/com9"
  echo "== wine vandrel-flash.exe --port COM9 $(basename "$firmware") ($family)"
  if ! timeout 120 wine "$flash" --port COM9 --trace "$e2e/$family-trace.txt" "$firmware"; then
    kill "$sim" 2>/dev/null || true
    wait "$sim" 2>/dev/null || true
    return 1
  fi
  wait "$sim" || return 1
  if [ "$family" = tova ]; then
    cmp <(tr -d '\r' <"$firmware") <(tr -d '\r' <"$received")
  else
    # The flash against the firmware, both filled with 0xFF over the same addresses.
    local over=(-fill 0xFF -over "(" "$firmware" "$received" ")" -o - -hex-dump)
    cmp <(srec_cat "$firmware" "${over[@]}") <(srec_cat "$received" "${over[@]}")
  fi
}
if [ -f "$flash" ]; then
  mkdir -p "$e2e"
  "$host_dir/tools/vandrel-genfw" --family mero --pages 4 --out "$e2e/MERO.mot"
  "$host_dir/tools/vandrel-genfw" --family tova --lines 24 --out "$e2e/TOVA.mot"
  update_simulator m32c "$e2e/MERO.mot" || failed+=("vandrel-flash MERO")
  update_simulator tova "$e2e/TOVA.mot" || failed+=("vandrel-flash TOVA")
fi

# Names outside the ANSI code page: the loader, its plain copy and the trace file take
# UTF-8 paths and open them through the wide-character calls.
for test in tests/firmware/vandrel_firmware_tests tests/transport/trace_log_test; do
  echo "== wine ${test}.exe, non-ASCII file names"
  if ! timeout 300 wine "$build_dir/${test}.exe" --gtest_filter='*NonAscii*' --gtest_brief=1 \
    | tee "$build_dir/non-ascii.log" || ! grep -q '^\[  PASSED  \] [1-9]' "$build_dir/non-ascii.log"; then
    failed+=("$test with non-ASCII file names")
  fi
done

echo "wine: ${#tests[@]} test programs and the updates in $(($(date +%s) - start)) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "Failed under wine: ${failed[*]}" >&2
  exit 1
fi
