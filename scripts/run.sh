#!/usr/bin/env bash
# Sets up the machine, builds the optimised application and benchmarks, and
# starts the application when it has been built.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINDLE_TESTS=OFF
cmake --build build/release -j "$(nproc)"
if [ -x build/release/Brindle/brindle ]; then
  exec build/release/Brindle/brindle "$@"
fi
echo "Built into build/release (the application is not part of this build yet)."
