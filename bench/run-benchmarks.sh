#!/usr/bin/env bash
# Builds and runs the in-process benchmarks of each phase (Google Benchmark,
# Debian: libbenchmark-dev). Extra arguments go to the benchmark binary.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build builds/bench --target kelpo_bench >/dev/null
exec builds/bench/bench/kelpo_bench "$@"
