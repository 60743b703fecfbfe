#!/usr/bin/env bash
# The tandrel program itself on the test display: it starts without a window, its tray icon
# opens a 400 × 720 window, and "Exit" from the tray menu ends it with code 0.
# Usage (under run_under_xvfb.sh): test_program_tray.sh <tandrel> <artifacts folder>
set -u
program="$1"
artifacts="$2"
mkdir -p "$artifacts"
home="$(mktemp -d)"
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" TANDREL_STORE_KEY=file \
  "$program" >"$home/out.log" 2>&1 &
pid=$!

visible_window() { xdotool search --onlyvisible --name '^tandrel$' 2>/dev/null | head -n1; }

# The tray icon is the only one in the tray: wait until the panel holds it.
icon=""
for _ in $(seq 100); do
  icon="$(xdotool search --class '^tandrel$' 2>/dev/null | while read -r w; do
            geo="$(xdotool getwindowgeometry "$w" 2>/dev/null | sed -n 's/.*Geometry: //p')"
            [ "$geo" != "400x720" ] && [ "$geo" != "1280x720" ] && [ "$geo" != "1x1" ] && [ "$geo" != "3x3" ] && echo "$w"
          done | head -n1)"
  [ -n "$icon" ] && break
  sleep 0.1
done
[ -n "$icon" ] || fail "no tray icon appeared"
kill -0 "$pid" 2>/dev/null || fail "the program ended: $(cat "$home/out.log")"
[ -z "$(visible_window)" ] || fail "a window is visible at start"

eval "$(xdotool getwindowgeometry --shell "$icon")"
ix=$((X + WIDTH / 2))
iy=$((Y + HEIGHT / 2))
xdotool mousemove "$ix" "$iy" click 1
win=""
for _ in $(seq 50); do
  win="$(visible_window)"
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || fail "clicking the tray icon showed no window"
sleep 0.5
size="$(xdotool getwindowgeometry "$win" | sed -n 's/.*Geometry: //p')"
[ "$size" = "400x720" ] || fail "the window is $size, not 400x720"
import -window root "$artifacts/program_desktop.png" 2>/dev/null || echo "note: no screenshot (imagemagick missing)"

# "Exit" is the last item of the menu.
xdotool mousemove "$ix" "$iy" click 3
sleep 0.5
xdotool key Up Return
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then fail "Exit did not end the program"; fi
wait "$pid"
code=$?
pid=""
[ "$code" -eq 0 ] || fail "the program ended with code $code"
echo "PASS: hidden at start, tray icon shows a 400x720 window, Exit ends the program"
