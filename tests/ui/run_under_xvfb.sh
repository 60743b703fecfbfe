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
  [ -n "$trayer_pid" ] && kill "$trayer_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number once it accepts clients.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 200); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1
fi
export DISPLAY=":$(head -n1 "$work/display")"

trayer --edge top --align right --widthtype request --height 32 --transparent false --tint 0x333333 \
  --SetDockType true --SetPartialStrut true >"$work/trayer.log" 2>&1 &
trayer_pid=$!
# A busy machine can take seconds to bring the tray host up; a program started before it would
# find no tray.
panel=""
for _ in $(seq 400); do
  xdotool search --name '^panel$' >/dev/null 2>&1 && { panel=1; break; }
  sleep 0.05
done
if [ -z "$panel" ]; then
  echo "FAIL: the tray host did not start"; cat "$work/trayer.log"; exit 1
fi

export QT_QPA_PLATFORM=xcb
dbus-run-session -- "$@"
