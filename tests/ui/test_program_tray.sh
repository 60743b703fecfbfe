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
fail() { echo "FAIL: $*"; echo "--- program output:"; cat "$home/out.log"; exit 1; }

HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" TANDREL_STORE_KEY=file \
  "$program" >"$home/out.log" 2>&1 &
pid=$!

visible_window() { xdotool search --onlyvisible --maxdepth 1 --name '^tandrel$' 2>/dev/null | head -n1; }

# The tray icon is the program's window embedded in the tray host (not a top-level window):
# its centre on the screen, "x y".
tray_icon_centre() {
  xwininfo -root -tree 2>/dev/null | awk '
    /"[Tt]andrel": \("tandrel" "Tandrel"\)/ && match($0, /^ */) && RLENGTH > 6 {
      split($(NF - 1), size, /[x+]/); split($NF, at, "+")
      print at[2] + int(size[1] / 2), at[3] + int(size[2] / 2); exit
    }'
}
centre=""
for _ in $(seq 300); do
  centre="$(tray_icon_centre)"
  [ -n "$centre" ] && break
  kill -0 "$pid" 2>/dev/null || fail "the program ended"
  sleep 0.1
done
[ -n "$centre" ] || fail "no tray icon appeared"
[ -z "$(visible_window)" ] || fail "a window is visible at start"
read -r ix iy <<<"$centre"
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
# The window carries the application's icon and name.
xprop -id "$win" _NET_WM_ICON 2>/dev/null | grep -q "_NET_WM_ICON(CARDINAL) = " || fail "the window has no icon"
xprop -id "$win" WM_CLASS 2>/dev/null | grep -q '"tandrel", "Tandrel"' || fail "the window's class is $(xprop -id "$win" WM_CLASS)"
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
echo "PASS: hidden at start, tray icon shows a 400x720 window with the icon, Exit ends the program"
