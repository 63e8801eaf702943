#!/usr/bin/env bash
# Builds the native timing program and the WebAssembly module, then times
# both on the same song side by side (bench/web_vs_native.mjs; arguments go
# to it, ROUNDS and RUNS set the counts).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build builds/bench -j "${KELPO_JOBS:-6}" --target kelpo_convert_timing >/dev/null
bash web/build.sh >/dev/null
exec node bench/web_vs_native.mjs "$@"
