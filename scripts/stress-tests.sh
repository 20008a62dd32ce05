#!/usr/bin/env bash
# Runs every test of the sanitizer build (build/test, made by scripts/test.sh)
# ROUNDS times under load, to find tests that fail only now and then: each
# round runs all tests once, pinned to a few cores with twice as many test
# processes at once as cores, so short and long tests keep meeting each other
# as they do in CI. Every round runs; the failures are listed at the end.
#
#   scripts/stress-tests.sh [ROUNDS] [ctest arguments...]
#
# STRESS_CORES picks the cores (default 0,1, as a two-core CI machine has).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-5}
shift || true
cores=${STRESS_CORES:-0,1}
if [ ! -d build/test ]; then
  echo "stress-tests.sh: no build/test; run scripts/test.sh first" >&2
  exit 2
fi
count=$(awk -F, '{ n = 0; for (i = 1; i <= NF; i++) { if ($i ~ /-/) { split($i, r, "-"); n += r[2] - r[1] + 1 } else n++ } print n }' <<<"$cores")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
started=$(date +%s)
failed=()
for round in $(seq 1 "$rounds"); do
  round_started=$(date +%s)
  if taskset -c "$cores" ctest --test-dir build/test --output-on-failure -j $((count * 2)) "$@"; then
    echo "stress-tests.sh: round $round of $rounds passed in $(( $(date +%s) - round_started )) s"
  else
    while read -r line; do
      failed+=("round $round: ${line#*:}")
    done <build/test/Testing/Temporary/LastTestsFailed.log
    echo "stress-tests.sh: round $round of $rounds FAILED in $(( $(date +%s) - round_started )) s"
  fi
done
echo "stress-tests.sh: $rounds rounds on cores $cores, $((count * 2)) at once: wall time $(( $(date +%s) - started )) s, ${#failed[@]} failure(s)"
for line in "${failed[@]}"; do
  echo "  $line"
done
[ ${#failed[@]} -eq 0 ]
