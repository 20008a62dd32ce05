#!/usr/bin/env bash
# Sets up the machine, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
started=$(date +%s)
bash scripts/setup.sh
jobs=$(nproc)
# Clones in other folders share one compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
# The tests share a precompiled header; ccache caches their objects only
# when told that the header's macros and time stamps may be trusted.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
# The libFuzzer tree (scripts/fuzz.sh) links the same libraries as the test
# build's fuzz_replay, which links every object of them, so that code that
# calls what no library defines fails the test build. The libFuzzer tree
# itself, compiled by clang, takes a quarter of the test build's time and
# does not fit this run on two cores: it is only configured here, so that
# its project stays whole; scripts/fuzz.sh builds it.
if command -v clang++-14 >/dev/null; then
  mkdir -p build
  cmake -S . -B build/fuzz-check -G Ninja -DCMAKE_BUILD_TYPE=None -DBRINDLE_LIBFUZZER=ON \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 >build/fuzz-check.log 2>&1 || {
    tail -n 40 build/fuzz-check.log
    echo "test.sh: the libFuzzer tree does not configure (build/fuzz-check.log)"
    exit 1
  }
fi
# Line tables are all that sanitizer reports need, and full debug information
# makes the executables several times larger to link and load. The
# benchmarks are built by the optimised tree (scripts/run.sh), not here.
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRINDLE_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DBRINDLE_BENCH=OFF
cmake --build build/test -j "$jobs"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
# Many tests wait on ptys, sockets, child processes and a private X server
# more than they compute, so more of them run at once than there are cores.
status=0
ctest --test-dir build/test --output-on-failure -j $((jobs * 2)) "$@" || status=$?
echo "test.sh: wall time $(( $(date +%s) - started )) s"
exit $status
