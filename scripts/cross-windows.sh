#!/usr/bin/env bash
# The Windows build from Linux: everything but the Qt dialog, cross-compiled with MinGW-w64
# and warnings as errors, then the tests that need no serial port run under wine.
#   scripts/cross-windows.sh [build-dir]     default build-windows; host tools in <build-dir>-host
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh g++-mingw-w64-x86-64 wine wine64
# The Win32 dialog: its artwork is converted at build time, and its tests under wine need
# an X server, a window manager and a German locale.
scripts/install-deps.sh imagemagick xvfb xauth openbox xdotool locales

build_dir=${1:-build-windows}
host_dir=${build_dir}-host
file_dir=${build_dir}-file
jobs=$(nproc)
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# The demo firmware and the built-in image's source are generated at build time by
# programs that must run here, so they come from a host build, as does the simulator that
# the Windows updater talks to under wine.
host_tools=(vandrel-genfw vandrel-encipher vandrel-embed)
cmake -S . -B "$host_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DVANDREL_BUILD_TESTS=OFF -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_SIM=ON
cmake --build "$host_dir" --target "${host_tools[@]}" vandrel-sim -j "$jobs"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVANDREL_HOST_TOOLS_DIR="$PWD/$host_dir/tools" \
  -DVANDREL_WERROR=ON -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_SIM=OFF -DVANDREL_BUILD_TESTS=ON
cmake --build "$build_dir" -j "$jobs"
# The dialog as the packages ship it: a release build that updates from a firmware file
# picked with Browse.
cmake -S . -B "$file_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVANDREL_HOST_TOOLS_DIR="$PWD/$host_dir/tools" -DVANDREL_USE_EMBEDDED_IMAGE=OFF \
  -DVANDREL_WERROR=ON -DVANDREL_BUILD_GUI=OFF -DVANDREL_BUILD_SIM=OFF -DVANDREL_BUILD_TESTS=OFF
cmake --build "$file_dir" --target vandrel-win32 -j "$jobs"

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
  tests/win32/vandrel_win32_tests
)

# A throw-away wine prefix inside the build folder, without a display and without the
# Mono and Gecko installers.
export WINEPREFIX="$PWD/$build_dir/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
start=$(date +%s)
# One wine server for every run, with its output out of the way: a simulator's
# pseudo-terminal can become its terminal, and the hang-up when the simulator ends makes it
# print a dump of its objects.
trap 'wineserver -k 2>/dev/null || true' EXIT
# The server starts in the prefix, so a fresh build folder needs the folder first.
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1
wineboot -i >/dev/null 2>&1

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
  # The MERO firmware lies in a folder whose name no ANSI code page holds, as a user's
  # folder may: the program takes its arguments from the wide command line.
  mero="$e2e/Jürgen Łódź/MERO-été.mot"
  mkdir -p "$(dirname "$mero")"
  "$host_dir/tools/vandrel-genfw" --family mero --pages 4 --out "$mero"
  "$host_dir/tools/vandrel-genfw" --family tova --lines 24 --out "$e2e/TOVA.mot"
  update_simulator m32c "$mero" || failed+=("vandrel-flash MERO from a non-ASCII path")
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

# The Win32 dialog under wine, driven by window messages from a second program as a user
# would drive it: wine creates windows only with an X server, so Xvfb with a window manager.
# The simulator is registered as COM9 the way a wine user registers a port
# (HKLM\Software\Wine\Ports), and the runs find it through "Auto" unless a scenario names
# the port. Whole updates by the shipped file-mode program (Browse, or a typed path) and by
# the built-in demo build with the flash compared; Cancel before and after the erase; a retry
# with Enter; a write held by the line; the German template and the brand by the name.
dialog="$build_dir/app/win32/vandrel.exe"
dialog_file="$file_dir/app/win32/vandrel.exe"
driver="$build_dir/tests/win32/vandrel-dialog-driver.exe"
demo_firmware="$build_dir/firmware/builtin-demo.mot"
gui="$build_dir/wine-dialog"
# The registered port is a link that each scenario points at its simulator's
# pseudo-terminal: registering anew would need a wine server restart per scenario.
# prefix, absolute path of the link
register_com9() {
  ln -sfn /dev/null "$2"
  WINEPREFIX=$1 wine reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "$2" /f >/dev/null
  # The ports are read when the wine server starts.
  WINEPREFIX=$1 wineserver -k 2>/dev/null || true
  WINEPREFIX=$1 wineserver -w 2>/dev/null || true
  WINEPREFIX=$1 wineserver -p >/dev/null 2>&1
}
# The scenario's files go to $out (default $gui); the simulator takes the options in the
# array sim_options besides --family, --print-path and --output.
# scenario, family, language, program; then the driver's options.
drive_dialog() {
  local scenario=$1 family=$2 language=$3 program=$4 dir=${out:-$gui}
  shift 4
  rm -f "$dir/sim-path" "$dir/$family.received" "$dir/driver-out"
  "$host_dir/sim/vandrel-sim" --family "$family" --print-path --ignore-stdin \
    --output "$dir/$family.received" "${sim_options[@]}" >"$dir/sim-path" 2>"$dir/sim-log" &
  local sim=$! status=0
  for _ in $(seq 50); do
    [ -s "$dir/sim-path" ] && break
    sleep 0.1
  done
  ln -sfn "$(head -n 1 "$dir/sim-path")" "$dir/com9"
  echo "== wine dialog $scenario ($family, $language, $(basename "$program"), sim ${sim_options[*]})"
  local locale=C.UTF-8
  [ "$language" = de ] && locale=de_DE.UTF-8
  LOCPATH="$gui/locale" LANG=$locale LC_ALL=$locale \
    timeout 600 wine "$driver" "$scenario" "$program" "$language" "$@" >"$dir/driver-out" ||
    status=1
  cat "$dir/driver-out"
  kill "$sim" 2>/dev/null || true
  wait "$sim" 2>/dev/null || true
  cat "$dir/sim-log"
  return $status
}
# What the simulator said on its way out: the count of erases and of pages programmed, and
# where it left the line.
erases() { sed -n 's/^vandrel-sim: \(.*, \)\{0,1\}\([0-9]*\) erases.*/\2/p' "${out:-$gui}/sim-log"; }
pages() { sed -n 's/^vandrel-sim: .* \([0-9]*\) pages programmed.*/\1/p' "${out:-$gui}/sim-log"; }
left_at() { grep -q "^vandrel-sim: left at $1" "${out:-$gui}/sim-log"; }
same_flash() {
  local firmware=$1 received=$2
  if [ "$(basename "$firmware")" = TOVA.mot ]; then
    cmp <(tr -d '\r' <"$firmware") <(tr -d '\r' <"$received")
  else
    local over=(-fill 0xFF -over "(" "$firmware" "$received" ")" -o - -hex-dump)
    cmp <(srec_cat "$firmware" "${over[@]}") <(srec_cat "$received" "${over[@]}")
  fi
}
if [ -f "$dialog" ] && [ -f "$driver" ]; then
  mkdir -p "$gui/locale" "$gui/demo"
  [ -d "$gui/locale/de_DE.UTF-8" ] || localedef -i de_DE -f UTF-8 "$gui/locale/de_DE.UTF-8"
  # The brand comes from the program's name: copies under the installed names.
  cp "$dialog" "$gui/fwupdate.exe"
  cp "$dialog" "$gui/bupdate.exe"
  cp "$dialog_file" "$gui/vandrel.exe"
  "$host_dir/tools/vandrel-genfw" --family mero --pages 4 --out "$gui/MERO.mot"
  "$host_dir/tools/vandrel-genfw" --family tova --lines 24 --out "$gui/TOVA.mot"

  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$gui/display" 2>/dev/null &
  xvfb=$!
  for _ in $(seq 50); do
    [ -s "$gui/display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$(head -n 1 "$gui/display")"
  openbox --sm-disable >/dev/null 2>&1 &
  window_manager=$!
  # The whole update of the built-in demo image takes minutes at the protocol's own pace:
  # it runs beside the other scenarios, in a wine prefix of its own with its own COM9.
  demo_prefix="$PWD/$build_dir/wineprefix-demo"
  mkdir -p "$demo_prefix"
  trap 'wineserver -k 2>/dev/null || true; WINEPREFIX=$demo_prefix wineserver -k 2>/dev/null || true
        kill "$window_manager" "$xvfb" 2>/dev/null || true' EXIT
  WINEPREFIX=$demo_prefix wineboot -i >/dev/null 2>&1
  # Fresh wine servers that know the display and the registered port: the ones started
  # without a display make no windows.
  register_com9 "$WINEPREFIX" "$PWD/$gui/com9"
  register_com9 "$demo_prefix" "$PWD/$gui/demo/com9"

  demo_status="$gui/demo/status"
  rm -f "$demo_status"
  (
    export WINEPREFIX=$demo_prefix out="$gui/demo"
    sim_options=(--fast)
    if drive_dialog update m32c en "$gui/fwupdate.exe" &&
       same_flash "$demo_firmware" "$gui/demo/m32c.received"; then
      echo ok >"$demo_status"
    else
      echo failed >"$demo_status"
    fi
  ) >"$gui/demo/log" 2>&1 &
  demo=$!

  # A trace file whose name is not ASCII: the program's file calls take UTF-8.
  rm -f "$gui/Spur ä€.txt"
  sim_options=(--fast)
  drive_dialog layout m32c en "$gui/fwupdate.exe" --zevrin \
    --trace "$(winepath -w "$gui" 2>/dev/null)\\Spur ä€.txt" || failed+=("dialog layout en")
  drive_dialog layout m32c de "$gui/bupdate.exe" || failed+=("dialog layout de")
  # The shipped file-mode program: the MERO firmware is chosen with Browse and found through
  # Auto, while the instrument erases for 4 s and the window must answer all the while.
  # The TOVA firmware's path is typed into the path box, and Enter in the port list starts
  # that update (the TOVA boot loader does not answer Auto's search).
  sim_options=(--fast --erase-busy-ms 4000)
  if ! drive_dialog update m32c en "$gui/vandrel.exe" --erase-ms 3000 \
         --browse "$(winepath -w "$gui/MERO.mot" 2>/dev/null)" ||
     ! same_flash "$gui/MERO.mot" "$gui/m32c.received"; then
    failed+=("dialog update MERO.mot through Auto, answering during the erase")
  fi
  sim_options=(--fast)
  if ! drive_dialog update tova en "$gui/vandrel.exe" --port COM9 --enter \
         --type "$(winepath -w "$gui/TOVA.mot" 2>/dev/null)" ||
     ! same_flash "$gui/TOVA.mot" "$gui/tova.received"; then
    failed+=("dialog update TOVA.mot")
  fi
  sim_options=(--fast --erase-busy-ms 1500)
  if ! drive_dialog cancel m32c de "$gui/fwupdate.exe" || [ "$(erases)" != 0 ]; then
    failed+=("dialog cancel before the erase")
  fi
  if ! drive_dialog cancel-after-erase m32c en "$gui/fwupdate.exe" || [ "$(erases)" != 1 ]; then
    failed+=("dialog cancel after the erase")
  fi
  sim_options=(--fast)
  if ! drive_dialog cancel-after-speed-change m32c en "$gui/fwupdate.exe" ||
     [ "$(erases)" != 0 ] || ! left_at "9600 baud"; then
    failed+=("dialog cancel after the speed change")
  fi
  # The pages that the question counted are the pages the instrument received; then the
  # lock bits and 9600.
  if ! drive_dialog cancel-during-transfer m32c en "$gui/fwupdate.exe" || [ "$(erases)" != 1 ] ||
     [ "$(tr -d '\r' <"$gui/driver-out" | sed -n 's/^PAGES //p')" != "$(pages)" ] ||
     ! left_at "9600 baud, lock bits enabled"; then
    failed+=("dialog cancel during the transfer")
  fi
  sim_options=(--fast --fault silent)
  drive_dialog retry-after-failure m32c en "$gui/fwupdate.exe" ||
    failed+=("dialog Enter after a failed run")
  sim_options=(--fast --fault stall=2)
  if ! drive_dialog stalled-write m32c en "$gui/fwupdate.exe" || [ "$(pages)" != 2 ]; then
    failed+=("dialog write held by the line")
  fi

  sim_options=(--fast)
  # The reminder in front with a taskbar button; a second start brings the first forward.
  drive_dialog second-start m32c en "$gui/fwupdate.exe" || failed+=("dialog second start")
  # Logoff and shutdown wait for a running update.
  drive_dialog end-session m32c en "$dialog_file" --type "$(winepath -w "$gui/MERO.mot" 2>/dev/null)" ||
    failed+=("dialog end of session during an update")
  # Enter and its repeats: three whole updates started with Enter (the first in the path box,
  # through Auto), then Enter on Cancel.
  rm -f "$gui/keys-trace.txt"
  if ! drive_dialog keys m32c en "$dialog_file" --type "$(winepath -w "$gui/MERO.mot" 2>/dev/null)" \
         --trace "$(winepath -w "$gui" 2>/dev/null)\\keys-trace.txt" || [ "$(erases)" != 3 ]; then
    failed+=("dialog keys")
  fi

  # A picture of the ready dialog with its window frame, for the README.
  rm -f "$gui/release" "$gui/shown"
  LANG=C.UTF-8 LC_ALL=C.UTF-8 timeout 120 wine "$driver" show "$gui/bupdate.exe" en \
    --release "$(winepath -w "$gui/release" 2>/dev/null)" >"$gui/shown" 2>&1 &
  shown=$!
  for _ in $(seq 300); do
    grep -q READY "$gui/shown" 2>/dev/null && break
    sleep 0.1
  done
  sleep 0.5
  window=$(xdotool search --onlyvisible --name '^Firmware Update' | head -n 1 || true)
  if [ -z "$window" ]; then
    failed+=("dialog screenshot: no window")
  else
    import -frame -window "$window" "$gui/dialog-win32.png" || failed+=("dialog screenshot")
  fi
  touch "$gui/release"
  wait "$shown" || failed+=("dialog screenshot")

  echo "== wine dialog update of the built-in demo image (waiting for it)"
  wait "$demo" || true
  cat "$gui/demo/log"
  [ "$(cat "$demo_status" 2>/dev/null)" = ok ] ||
    failed+=("dialog update of the built-in demo image through Auto")
fi

echo "wine: ${#tests[@]} test programs and the updates in $(($(date +%s) - start)) s"
if [ ${#failed[@]} -ne 0 ]; then
  echo "Failed under wine: ${failed[*]}" >&2
  exit 1
fi
