#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it; arguments go to the program.
# The program lives in the tray: its window opens from the tray icon. On a bare X server
# (Xvfb) start a tray host such as trayer first, or the window is shown at start instead.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
source "$here/scripts/build-env.sh"
configure_and_build "$here" tandrel

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display; set DISPLAY (for example Xvfb :1 & trayer & DISPLAY=:1 $0)" >&2
  exit 1
fi

# The local development network starts here when no other network is configured.
setting() { sed -n "s/^$1:[A-Z]*=//p" "$TANDREL_BUILD_DIR/CMakeCache.txt"; }
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
devnet_pid=""
configured_api="$(setting TANDREL_PUBLIC_API_BASE_URL)"
if [ "$(setting TANDREL_DEVELOPMENT)" = "ON" ] && [ -z "${TANDREL_PUBLIC_API_URL:-}" ] &&
   { [ -z "$configured_api" ] || [ "$configured_api" = "http://127.0.0.1:8790/" ]; }; then
  state="${TANDREL_DEVNET_STATE:-${XDG_STATE_HOME:-$HOME/.local/state}/tandrel-devnet}"
  if ! listening 8790 && ! listening 8791; then
    configure_and_build "$here" tandrel-devnet >/dev/null
    mkdir -p "$state"
    "$TANDREL_BUILD_DIR/devnet/tandrel-devnet" serve --state "$state" --quiet >>"$state/serve.log" 2>&1 &
    devnet_pid=$!
    for _ in $(seq 100); do
      listening 8790 && break
      kill -0 "$devnet_pid" 2>/dev/null || { echo "run: the development network did not start, see $state/serve.log" >&2; exit 1; }
      sleep 0.1
    done
    listening 8790 || { echo "run: the development network does not answer on port 8790, see $state/serve.log" >&2; kill "$devnet_pid"; exit 1; }
    echo "run: development network started (state in $state); admit a device with" >&2
    echo "run:   $TANDREL_BUILD_DIR/devnet/tandrel-devnet create-network --state \"$state\" --name Home --code <code>" >&2
  elif ! listening 8790 || ! listening 8791; then
    echo "run: only one of the ports 8790 and 8791 answers; is another program using one of them?" >&2
  fi
  # No tunnel reaches [prefix::1] without the hub (root): talk to the local port instead.
  export TANDREL_PUBLIC_API_URL="http://127.0.0.1:8790/"
  export TANDREL_NETWORK_API_URL="${TANDREL_NETWORK_API_URL:-http://127.0.0.1:8791/api/}"
fi

if [ -z "$devnet_pid" ]; then
  exec "$TANDREL_BUILD_DIR/host/tandrel" "$@"
fi
# The development network this script started ends with the program.
trap 'kill "$devnet_pid" 2>/dev/null; wait "$devnet_pid" 2>/dev/null' EXIT
trap 'exit 130' INT TERM
"$TANDREL_BUILD_DIR/host/tandrel" "$@"
