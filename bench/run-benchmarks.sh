#!/usr/bin/env bash
# Builds and runs the in-process benchmarks of each phase (Google Benchmark,
# Debian: libbenchmark-dev). Extra arguments go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELPO_BENCH=ON -DKELPO_TESTS=OFF >/dev/null
cmake --build build/bench --target kelpo_bench >/dev/null
exec build/bench/bench/kelpo_bench "$@"
