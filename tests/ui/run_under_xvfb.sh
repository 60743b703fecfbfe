#!/usr/bin/env bash
# Runs a command on a private X display (Xvfb) with a tray host (trayer) and a private session
# bus. Exits 77 (skipped) when Xvfb is not installed.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (scripts/setup.sh installs package xvfb)"
  exit 77
fi
for tool in trayer dbus-run-session xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "FAIL: $tool is missing (run scripts/setup.sh)"; exit 1; }
done

work="$(mktemp -d)"
xvfb_pid=""
trayer_pid=""
cleanup() {
  stop_display
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts clients. A busy machine can
# take seconds to bring the tray host up (a program started before it would find no tray), and
# now and then the tray host cannot reach a display that was just reported ready: then both are
# started afresh, up to three times.
start_display() {
  : >"$work/display"
  exec 3>"$work/display"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  exec 3>&-
  for _ in $(seq 200); do
    [ -s "$work/display" ] && break
    sleep 0.05
  done
  [ -s "$work/display" ] || { echo "Xvfb did not start"; return 1; }
  export DISPLAY=":$(head -n1 "$work/display")"
  trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x333333 \
    --SetDockType true --SetPartialStrut true >"$work/trayer.log" 2>&1 &
  trayer_pid=$!
  for _ in $(seq 400); do
    xdotool search --name '^panel$' >/dev/null 2>&1 && return 0
    kill -0 "$trayer_pid" 2>/dev/null || break # gave up on the display
    sleep 0.05
  done
  echo "the tray host did not start on $DISPLAY"
  return 1
}
stop_display() {
  [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  trayer_pid=""
  xvfb_pid=""
}
started=""
for attempt in 1 2 3; do
  if start_display; then
    started=1
    break
  fi
  echo "attempt $attempt: Xvfb log:"; cat "$work/xvfb.log"; echo "trayer log:"; cat "$work/trayer.log" 2>/dev/null
  stop_display
done
if [ -z "$started" ]; then
  echo "FAIL: no display with a tray host after 3 attempts"; exit 1
fi

export QT_QPA_PLATFORM=xcb
dbus-run-session -- "$@"
