#!/bin/sh
# Runs a command on the xcb platform against a fresh Xvfb server of its own with the
# openbox window manager, so that focus, activation and modal boxes behave as on a
# desktop, and tests running side by side cannot take each other's focus.
#   on-xvfb.sh COMMAND [ARG...]
set -eu

work=$(mktemp -d)
xvfb_pid=
wm_pid=
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

wait_for() {  # wait_for WHAT TEST-ARGS...: up to 30 s for `test TEST-ARGS` to hold
  what=$1
  shift
  tries=0
  until test "$@"; do
    tries=$((tries + 1))
    if [ "$tries" -gt 600 ]; then
      echo "on-xvfb.sh: $what did not start" >&2
      cat "$work"/*.log >&2
      exit 1
    fi
    sleep 0.05
  done
}

# The server picks a free display number itself and writes it once it accepts clients.
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
wait_for Xvfb -s "$work/display"
DISPLAY=":$(cat "$work/display")"
export DISPLAY

# The window manager runs its start-up command once it manages the screen.
openbox --sm-disable --startup "touch $work/wm-up" >"$work/wm.log" 2>&1 &
wm_pid=$!
wait_for openbox -e "$work/wm-up"

# Under the sanitizers: libraries behind the xcb platform keep some memory to the end.
LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$(dirname "$0")/xcb-leaks.supp"
export LSAN_OPTIONS
QT_QPA_PLATFORM=xcb "$@"
