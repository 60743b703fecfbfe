#!/usr/bin/env bash
# Builds everything and runs the whole test suite with CTest.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
source "$here/scripts/build-env.sh"
configure_and_build "$here" all
cd "$TANDREL_BUILD_DIR"
ctest --output-on-failure -j "$(nproc)" "$@"
