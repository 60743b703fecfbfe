#!/usr/bin/env bash
# Builds the development network server and runs it with the given arguments, e.g.
#   ./scripts/devnet.sh serve --state ~/tandrel-devnet
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
source "$here/scripts/build-env.sh"
configure_and_build "$here" tandrel-devnet >/dev/null
exec "$TANDREL_BUILD_DIR/devnet/tandrel-devnet" "$@"
