#!/usr/bin/env bash
# The lab: the development network as a tunnel hub and N devices (default 2), each in a network
# namespace of its own with a real tunnel, joined to one network and running the real program
# on the current display. Ctrl-C removes everything. Needs root: run as root, or it asks sudo.
#   ./scripts/lab.sh [--devices N]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
source "$here/scripts/build-env.sh"
configure_and_build "$here" tandrel-lab >/dev/null
lab="$TANDREL_BUILD_DIR/tests/tunnel/tandrel-lab"
if [ "$(id -u)" -eq 0 ]; then
  exec "$lab" "$@"
fi
# The programs show on this display: keep what reaches it.
exec sudo --preserve-env=DISPLAY,XAUTHORITY,WAYLAND_DISPLAY,XDG_RUNTIME_DIR "$lab" "$@"
