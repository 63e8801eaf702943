#!/usr/bin/env bash
# kelpo-batch on a collection, side by side with a shell loop of kelpo over
# the same songs and with cp -r of the same tree:
#
#   cp -r SRC DST                                    the floor: a copy of the songs
#   kelpo-batch -q -o DST SRC                        every core (and -j N for each N of JOBS)
#   for each song: kelpo -q -midi - SONG -o OUT.fxb > OUT.mid
#
# Usage: bench/batch_vs_loop.sh FOLDER
#   The *.mdx of FOLDER are copied, round robin, into a scratch tree of
#   FOLDERS folders of SONGS / FOLDERS songs each (a collection sorted by
#   game or composer); nothing is left behind.
#   SONGS=2000 FOLDERS=20  the tree (FOLDERS=1: one flat folder, the usual
#                          shape of a user's collection)
#   ROUNDS=7               alternating rounds of cp -r and kelpo-batch (the
#                          loop runs in LOOP_ROUNDS=2 of them, being slow;
#                          LOOP_ROUNDS=0 leaves it out)
#   JOBS="1 4"             the worker counts run besides every core's
#   KELPO_BATCH=path KELPO=path  the programs (default: builds/release/, built when missing)
#   SCRATCH=dir            where the tree is made (default: a new folder in $TMPDIR or /tmp)
#
# Each command is timed on its own with its output folder removed before
# (not timed); the figures are the best and the median of the rounds, and
# the ratios are of the medians.
set -euo pipefail
cd "$(dirname "$0")/.."
folder=${1:?usage: bench/batch_vs_loop.sh FOLDER (of .mdx songs to copy)}
songs=${SONGS:-2000}
folders=${FOLDERS:-20}
rounds=${ROUNDS:-7}
loop_rounds=${LOOP_ROUNDS:-2}
jobs=(${JOBS:-1 4})
batch=${KELPO_BATCH:-builds/release/kelpo-batch}
kelpo=${KELPO:-builds/release/kelpo}
if [ ! -x "$batch" ] || [ ! -x "$kelpo" ]; then
  cmake --preset release >/dev/null
  cmake --build builds/release --target kelpo kelpo-batch >/dev/null
fi
batch=$(realpath "$batch")
kelpo=$(realpath "$kelpo")

mapfile -t sources < <(find "$folder" -maxdepth 1 -iname '*.mdx' -type f | sort)
[ ${#sources[@]} -gt 0 ] || { echo "no .mdx in $folder" >&2; exit 1; }
scratch=$(mktemp -d "${SCRATCH:-${TMPDIR:-/tmp}}/kelpo-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
for ((i = 0; i < songs; i++)); do
  sub=$(printf 'set%02d' $((i % folders)))
  mkdir -p "src/$sub"
  src=${sources[$((i % ${#sources[@]}))]}
  name=$(basename "$src")
  cp "$src" "src/$sub/$(printf '%04d' "$i")_$name"
done
bytes=$(du -sb src | cut -f1)
echo "== $songs songs ($bytes bytes) in $folders folders, copies of the ${#sources[@]} songs of $folder; $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"

mapfile -t all < <(find src -name '*.mdx' | sort)
mapfile -t subs < <(find src -mindepth 1 -type d | sort)

# time_of COMMAND...: wall-clock seconds of one run, its output folder
# `out` removed first.
time_of() {
  rm -rf out
  sync -f . 2>/dev/null || true
  local t0=$EPOCHREALTIME
  "$@"
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

run_cp() { cp -r src out; }
run_batch() { "$batch" -q -o out src 2>/dev/null || true; }
run_batch_j() { "$batch" -q -j "$1" -o out src 2>/dev/null || true; }
run_loop() {
  local d f out
  for d in "${subs[@]}"; do mkdir -p "out/${d#src/}"; done
  for f in "${all[@]}"; do
    out="out/${f#src/}"
    out=${out%.*}
    "$kelpo" -q -midi - "$f" -o "$out.fxb" > "$out.mid" 2>/dev/null || true
  done
}

declare -A times
for ((r = 0; r < rounds; r++)); do
  times[cp]+="$(time_of run_cp) "
  times[batch]+="$(time_of run_batch) "
  for j in "${jobs[@]}"; do times[batch$j]+="$(time_of run_batch_j "$j") "; done
  if [ "$r" -lt "$loop_rounds" ]; then times[loop]+="$(time_of run_loop) "; fi
done

# The outputs are kelpo's: one song checked against its own run.
run_batch
probe=${all[0]}
expected=$(mktemp -d)
(cd "$(dirname "$probe")" && "$kelpo" -q -midi - "$(basename "$probe")" -o "$expected/x.fxb" > "$expected/x.mid")
cmp "$expected/x.fxb" "out/${probe#src/}" 2>/dev/null || cmp "$expected/x.fxb" "out/$(dirname "${probe#src/}")/$(basename "${probe%.*}").fxb"
cmp "$expected/x.mid" "out/$(dirname "${probe#src/}")/$(basename "${probe%.*}").mid"
rm -rf "$expected"

stats() {  # best median
  tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ a[NR] = $1 } END { printf "%s %s", a[1], a[int((NR + 1) / 2)] }'
}
printf '%-34s %10s %10s %14s\n' command best median "songs/s (med)"
declare -A median
keys=(cp)
for j in "${jobs[@]}"; do keys+=("batch$j"); done
keys+=(batch)
[ "$loop_rounds" -gt 0 ] && keys+=(loop)
for key in "${keys[@]}"; do
  read -r best med <<<"$(stats "${times[$key]}")"
  median[$key]=$med
  case $key in
    cp) label="cp -r" ;;
    batch) label="kelpo-batch -o (every core)" ;;
    batch[0-9]*) label="kelpo-batch -j ${key#batch} -o" ;;
    loop) label="shell loop of kelpo" ;;
  esac
  printf '%-34s %9.3fs %9.3fs %14.0f\n' "$label" "$best" "$med" "$(awk -v n="$songs" -v t="$med" 'BEGIN { print n / t }')"
done
awk -v l="${median[loop]:-0}" -v b="${median[batch]}" -v c="${median[cp]}" 'BEGIN {
  if (l > 0) printf "loop / kelpo-batch: %.1f (target >= 20)\n", l / b
  printf "kelpo-batch / cp -r: %.2f (target <= 2)\n", b / c
}'
for j in "${jobs[@]}"; do
  awk -v j="$j" -v b="${median[batch$j]}" -v c="${median[cp]}" 'BEGIN { printf "kelpo-batch -j %s / cp -r: %.2f\n", j, b / c }'
done
