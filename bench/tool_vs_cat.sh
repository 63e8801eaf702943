#!/usr/bin/env bash
# Times the whole tool against cat of the same input to the same kind of
# output, side by side in one run, and prints the ratio; also the tool's
# peak memory. Usage: bench/tool_vs_cat.sh [KELPO] [SONG...]
# (defaults: build/release/kelpo and examples/demo.mdx)
set -euo pipefail
cd "$(dirname "$0")/.."
kelpo=${1:-build/release/kelpo}
shift || true
if [ ! -x "$kelpo" ] && [ "$kelpo" = build/release/kelpo ]; then
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target kelpo >/dev/null
fi
songs=("$@")
[ ${#songs[@]} -gt 0 ] || songs=(examples/demo.mdx)
runs=${RUNS:-300}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

now() { date +%s%N; }

# Alternates blocks of the two commands so that both see the same machine.
measure() {  # measure NAME TOOL_COMMAND CAT_COMMAND
  local name=$1 tool_cmd=$2 cat_cmd=$3 t_tool=0 t_cat=0 start i round
  for round in 1 2 3; do
    start=$(now); for ((i = 0; i < runs / 3; i++)); do eval "$cat_cmd"; done; t_cat=$((t_cat + $(now) - start))
    start=$(now); for ((i = 0; i < runs / 3; i++)); do eval "$tool_cmd"; done; t_tool=$((t_tool + $(now) - start))
  done
  local per_tool=$((t_tool / (runs / 3 * 3) / 1000)) per_cat=$((t_cat / (runs / 3 * 3) / 1000))
  printf '%-34s kelpo %5d us  cat %5d us  ratio %s\n' "$name" "$per_tool" "$per_cat" \
    "$(awk -v a="$t_tool" -v b="$t_cat" 'BEGIN { printf "%.3f", a / b }')"
}

for song in "${songs[@]}"; do
  label="$(basename "$song") ($(stat -c %s "$song") B)"
  measure "$label to a file" \
    "\"$kelpo\" \"$song\" -o \"$tmp/out.fxb\" 2>/dev/null" \
    "cat \"$song\" > \"$tmp/out.cat\""
  measure "$label, MIDI to stdout" \
    "\"$kelpo\" -midi - \"$song\" -o \"$tmp/out.fxb\" > \"$tmp/out.mid\" 2>/dev/null" \
    "cat \"$song\" > \"$tmp/out.mid\""
  peak=$(/usr/bin/time -f %M "$kelpo" -midi - "$song" 2>&1 >/dev/null | tail -1)
  printf '%-34s peak memory %s KiB\n' "$label" "$peak"
done
