#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; arguments go to the program.
# The program lives in the tray: its window opens from the tray icon. On a bare X server
# (Xvfb) start a tray host such as trayer first, or the window is shown at start instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
source "$here/scripts/build-env.sh"
configure_and_build "$here" tandrel

# The local development network starts here when no other network is configured.

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; set DISPLAY (for example Xvfb :1 & trayer & DISPLAY=:1 $0)" >&2
  exit 1
fi
exec "$TANDREL_BUILD_DIR/host/tandrel" "$@"
