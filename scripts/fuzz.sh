#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a while (default 60 s
# per target), starting from the seeds in fuzz/corpus. What libFuzzer finds
# stays in build/fuzz-long: its corpus in corpus/<target>, crashing inputs as
# crash-* files beside it. The seeds in the repository are never written.
#   scripts/fuzz.sh [seconds per target] [target ...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
out=build/fuzz-long
# The project's own libraries, built with clang for libFuzzer; the targets
# link them, so they run the code the application runs.
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=None -DBRINDLE_LIBFUZZER=ON \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >/dev/null
cmake --build "$out" --target fuzz_targets
IFS=";" read -r -a targets < "$out/fuzz-targets.txt" || true
[[ $# -gt 0 ]] && targets=("$@")
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for target in "${targets[@]}"; do
  mkdir -p "$out/corpus/$target"
  echo "== $target for ${seconds}s"
  if ! "$out/${target}_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$out/$target-" "$out/corpus/$target" "fuzz/corpus/$target" \
       > "$out/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 30 "$out/$target.log"
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "failed: ${failed[*]} (inputs: $out/<target>-crash-*, logs: $out/<target>.log)"
  exit 1
fi
echo "all ${#targets[@]} targets ran ${seconds}s without a finding"
