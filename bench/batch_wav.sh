#!/usr/bin/env bash
# kelpo-batch --wav (and --stems) on a collection, side by side with a shell
# loop of kelpo-render over the same songs:
#
#   kelpo-batch -q --wav -o DST SRC               every core, and -j 1
#   kelpo-batch -q --wav --stems -o DST SRC       every core
#   for each song: kelpo-render -q SONG -o OUT.wav
#
# Usage: bench/batch_wav.sh FOLDER
#   The *.mdx of FOLDER, copied into a scratch tree of FOLDERS folders
#   (nothing is left behind); audio seconds rendered per second of wall time.
#   FOLDERS=4                the tree
#   ROUNDS=3                 rounds of each command (best and median shown)
#   JOBS=                    -j of the every-core runs (default: kelpo-batch's own)
#   KELPO_BATCH=path KELPO_RENDER=path  the programs (default: builds/release/)
#   SCRATCH=dir              where the tree is made (default: a new folder in $TMPDIR or /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:?usage: bench/batch_wav.sh FOLDER (of .mdx songs)}
folders=${FOLDERS:-4}
rounds=${ROUNDS:-3}
batch=$(realpath "${KELPO_BATCH:-builds/release/kelpo-batch}")
render=$(realpath "${KELPO_RENDER:-builds/release/kelpo-render}")
jobs=()
[ -n "${JOBS:-}" ] && jobs=(-j "$JOBS")

mapfile -t sources < <(find "$folder" -maxdepth 1 -iname '*.mdx' -type f | sort)
[ ${#sources[@]} -gt 0 ] || { echo "no .mdx in $folder" >&2; exit 1; }
scratch=$(mktemp -d "${SCRATCH:-${TMPDIR:-/tmp}}/kelpo-bench-wav.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
for ((i = 0; i < ${#sources[@]}; i++)); do
  sub=$(printf 'set%02d' $((i % folders)))
  mkdir -p "src/$sub"
  cp "${sources[$i]}" "src/$sub/"
done
mapfile -t all < <(find src -iname '*.mdx' | sort)

time_of() {
  rm -rf out
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f\n", b - a }'
}
run_batch() { "$batch" -q --wav "${jobs[@]}" -o out src 2>/dev/null || true; }
run_batch_1() { "$batch" -q --wav -j 1 -o out src 2>/dev/null || true; }
run_stems() { "$batch" -q --wav --stems "${jobs[@]}" -o out src 2>/dev/null || true; }
run_loop() {
  local f o
  for f in "${all[@]}"; do
    o="out/${f#src/}"
    mkdir -p "$(dirname "$o")"
    "$render" -q "$f" -o "${o%.*}.wav" 2>/dev/null || true
  done
}

# Seconds of audio in the WAV files under out (16-bit stereo: 4 bytes a frame).
audio_seconds() {
  find out -name '*.wav' ! -name '*-[A-H].wav' -printf '%s\n' |
    awk -v rate=48000 '{ s += ($1 - 44) / 4 / rate } END { printf "%.0f\n", s }'
}

run_batch >/dev/null
audio=$(audio_seconds)
echo "== ${#sources[@]} songs of $folder, ${audio} s of audio; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %9s %9s %14s\n' command best median "audio s per s"
for what in batch batch_1 stems loop; do
  times=()
  for ((r = 0; r < rounds; r++)); do times+=("$(time_of "run_$what")"); done
  mapfile -t sorted < <(printf '%s\n' "${times[@]}" | sort -g)
  best=${sorted[0]}
  median=${sorted[$((rounds / 2))]}
  case $what in
    batch) label="kelpo-batch --wav" ;;
    batch_1) label="kelpo-batch --wav -j 1" ;;
    stems) label="kelpo-batch --wav --stems" ;;
    loop) label="loop of kelpo-render" ;;
  esac
  printf '%-34s %8ss %8ss %14.0f\n' "$label" "$best" "$median" "$(awk -v a="$audio" -v t="$median" 'BEGIN { print a / t }')"
done
