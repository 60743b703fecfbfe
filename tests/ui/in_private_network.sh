#!/usr/bin/env bash
# Runs a command in a network namespace of its own that has only loopback, so that the tunnel
# addresses the programs try to reach fail at once instead of leaving through the machine's
# own routes. Where no namespace can be made, the command runs in the machine's.
set -u
if unshare -rn true 2>/dev/null; then
  exec unshare -rn bash -c 'ip link set lo up && exec "$@"' bash "$@"
fi
echo "note: no private network namespace; running in the machine's network"
exec "$@"
