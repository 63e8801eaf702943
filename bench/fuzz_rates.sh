#!/usr/bin/env bash
# Inputs a second of the fuzz targets, one worker each, as libFuzzer counts
# them:
#   corpus  every seed input (fuzz/corpus and fuzz/regressions, for fuzz_api
#           under its own file name, as the test script seeds it) run RUNS
#           times, from the times libFuzzer prints for each;
#   timed   a fuzzing run of SECONDS from those seeds (-max_len=8192): the
#           exec/s of its last line;
#   FOLDER  (when given) every input of FOLDER/TARGET, a corpus grown by an
#           earlier run, run once each.
#
# Usage: bench/fuzz_rates.sh [FOLDER]
#   FUZZ="builds/fuzz/fuzz other/builds/fuzz/fuzz"  the folders of the targets
#           (default: builds/fuzz/fuzz, the fuzz preset's, built when missing); with several,
#           their runs alternate target by target, for figures side by side
#   TARGETS="dump api convert"   FUZZ_SECONDS=60   RUNS=20
set -euo pipefail
cd "$(dirname "$0")/.."
grown=${1:-}
builds=${FUZZ:-builds/fuzz/fuzz}
targets=${TARGETS:-dump api convert}
seconds=${FUZZ_SECONDS:-60}
runs=${RUNS:-20}
if [ "$builds" = builds/fuzz/fuzz ] && [ ! -x builds/fuzz/fuzz/fuzz_dump ]; then
  cmake --preset fuzz >/dev/null
  cmake --build builds/fuzz --target fuzz_convert fuzz_api fuzz_dump >/dev/null
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The seeds of each target.
mkdir -p "$work/seeds/dump" "$work/seeds/convert" "$work/seeds/api"
cp fuzz/corpus/* fuzz/regressions/* "$work/seeds/dump/"
cp fuzz/corpus/* fuzz/regressions/* "$work/seeds/convert/"
for seed in fuzz/corpus/* fuzz/regressions/*; do
  name=$(basename "$seed")
  { printf "\\$(printf %03o ${#name})"; printf %s "$name"; cat "$seed"; } > "$work/seeds/api/$name"
done

# rate FILES_RUN MILLISECONDS: inputs a second.
rate() { awk -v n="$1" -v ms="$2" 'BEGIN { printf "%.0f", (ms > 0 ? n * 1000 / ms : 0) }'; }
# The sum of libFuzzer's "Executed FILE in N ms" lines of a log.
executed_ms() { grep -oE "in [0-9]+ ms" "$1" | awk '{ s += $2 } END { print s + 0 }'; }

printf "%-8s %-28s %10s %10s %10s\n" target build corpus timed grown
for target in $targets; do
  for build in $builds; do
    bin="$build/fuzz_$target"
    files=("$work/seeds/$target"/*)
    "$bin" -runs="$runs" "${files[@]}" > "$work/corpus.log" 2>&1
    corpus=$(rate $((runs * ${#files[@]})) "$(executed_ms "$work/corpus.log")")
    rm -rf "$work/run" && cp -r "$work/seeds/$target" "$work/run"
    "$bin" "$work/run" -max_total_time="$seconds" -max_len=8192 -artifact_prefix="$work/" > "$work/timed.log" 2>&1
    timed=$(grep -E "^#[0-9]+" "$work/timed.log" | tail -1 | grep -oE "exec/s: [0-9]+" | grep -oE "[0-9]+")
    grown_rate=-
    if [ -n "$grown" ] && [ -d "$grown/$target" ]; then
      files=("$grown/$target"/*)
      "$bin" -runs=1 "${files[@]}" > "$work/grown.log" 2>&1
      grown_rate=$(rate ${#files[@]} "$(executed_ms "$work/grown.log")")
    fi
    printf "%-8s %-28s %10s %10s %10s\n" "fuzz_$target" "$build" "$corpus" "$timed" "$grown_rate"
  done
done
