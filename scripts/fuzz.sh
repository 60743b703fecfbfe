#!/usr/bin/env bash
# Runs every libFuzzer target for a while, each from its seed corpus in fuzz/corpus/.
# Usage: scripts/fuzz.sh [seconds per target, default 30] [target ...]
# Longer runs keep what they found in build-asan/fuzz-corpus/<target>, so the next run goes on
# from there. A crash, a leak or a sanitizer finding fails the run; the input that did it is
# written to build-asan/fuzz-findings/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-30}"
shift || true
"$here/scripts/setup.sh"
source "$here/scripts/build-env.sh"
build="$here/build-asan"
configure_sanitizer_build "$here" "$build"
cmake --build "$build" --target fuzz_targets
targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in "$here"/fuzz/corpus/*/; do targets+=("$(basename "$dir")"); done
fi
mkdir -p "$build/fuzz-findings"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$here/tests/sanitizers/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
failed=0
for target in "${targets[@]}"; do
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  log="$build/fuzz-findings/$target.log"
  if "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/fuzz-findings/$target-" "$work" "$here/fuzz/corpus/$target" >"$log" 2>&1; then
    execs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "fuzz: $target ran ${execs:-?} inputs in ${seconds} s, no finding"
  else
    failed=1
    echo "fuzz: $target FAILED; its log:"
    tail -n 60 "$log"
  fi
done
exit "$failed"
