#!/usr/bin/env bash
# Builds the areas without widgets with AddressSanitizer and UndefinedBehaviorSanitizer (and
# the fuzz targets' coverage instrumentation) into build-asan/, and runs their tests there.
# Any finding fails the run. Arguments go to ctest (for example -R test_store).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$here/scripts/setup.sh"
source "$here/scripts/build-env.sh"
build="$here/build-asan"
configure_sanitizer_build "$here" "$build"
cmake --build "$build" --target core_tests
cd "$build"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
start=$(date +%s)
ctest --output-on-failure -j "$(nproc)" -L '^core$' "$@"
echo "sanitize: core tests passed under ASan+UBSan in $(( $(date +%s) - start )) s"
