#!/usr/bin/env bash
# Every whole-tool figure in one call:
#   1. the tool against cat of the same song to the same kind of place, side
#      by side: the bank to a file (kelpo SONG -o FILE against cat SONG > FILE),
#      and the bank to a file with the MIDI data to another (kelpo -midi -
#      SONG -o FILE > FILE2 against cat SONG > FILE2);
#   2. the tool's peak memory on each song;
#   3. how a run grows with the MIDI data it writes: time and peak memory for
#      songs of one to 16,320 glides per track, up to eight tracks that never
#      end (the longest run the tool allows: every chunk is cut at 16 MiB).
#
# Usage: bench/tool_vs_cat.sh [FOLDER]
#   The example song, and every *.mdx of 10 to 60 KB in FOLDER.
#   KELPO=path  the tool (default: builds/release/kelpo, built when missing)
#   RUNS=n      alternating pairs per song and comparison (default 400)
#   GROWTH=0    leaves out the growth table
#   OLD=path    another build of the tool (the release before) run beside it:
#               triplets cat, old, tool (the two builds in turn first; both
#               run from copies in the scratch folder), and per song the medians of the
#               ratios tool/old, tool/cat and old/cat; peak memory, page
#               faults and program text of both
#   ALL=1       every *.mdx of FOLDER, whatever its size
#   PIN=cpu     the whole run pinned to one processor (taskset)
#   BANKS=same|new|other  with OLD: what is in the bank files before each
#               run (the bank the run before left, nothing, another bank)
#
# The runs alternate one by one (cat, tool, cat, tool ...), each timed on its
# own, so both see the same load on a shared machine; the ratio is the sum of
# the tool's times over the sum of cat's, and the median of the pair ratios is
# printed beside it.
set -euo pipefail
if [ -n "${PIN:-}" ] && [ -z "${KELPO_PINNED:-}" ]; then
  KELPO_PINNED=1 exec taskset -c "$PIN" "$0" "$@"
fi
cd "$(dirname "$0")/.."
folder=${1:-}
kelpo=${KELPO:-builds/release/kelpo}
mdxasm=$(dirname "$kelpo")/mdxasm
if [ ! -x "$kelpo" ] || [ ! -x "$mdxasm" ]; then
  if [ "$kelpo" = builds/release/kelpo ]; then
    cmake --preset release >/dev/null
    cmake --build builds/release --target kelpo mdxasm >/dev/null
  else
    mdxasm=builds/release/mdxasm
    [ -x "$mdxasm" ] || { cmake --preset release >/dev/null; cmake --build builds/release --target mdxasm >/dev/null; }
  fi
fi
runs=${RUNS:-400}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

songs=(examples/demo.mdx)
if [ -n "$folder" ]; then
  if [ "${ALL:-0}" = 1 ]; then
    while IFS= read -r song; do songs+=("$song"); done < <(find "$folder" -maxdepth 1 -name '*.mdx' | sort)
  else
    while IFS= read -r song; do songs+=("$song"); done < <(
      find "$folder" -maxdepth 1 -name '*.mdx' -size +9999c -size -60001c | sort)
  fi
fi

micros() { local t=${EPOCHREALTIME/./}; echo "${t#0}"; }

# compare LABEL TOOL_COMMAND CAT_COMMAND: RUNS alternating pairs.
compare() {
  local label=$1 tool_cmd=$2 cat_cmd=$3 i t0 t1 t2 sum_tool=0 sum_cat=0
  local -a ratios=()
  for ((i = 0; i < 20; i++)); do eval "$cat_cmd"; eval "$tool_cmd"; done   # warm the caches
  for ((i = 0; i < runs; i++)); do
    t0=${EPOCHREALTIME/./}
    eval "$cat_cmd"
    t1=${EPOCHREALTIME/./}
    eval "$tool_cmd"
    t2=${EPOCHREALTIME/./}
    sum_cat=$((sum_cat + t1 - t0))
    sum_tool=$((sum_tool + t2 - t1))
    ratios+=("$(((t2 - t1) * 1000 / (t1 - t0)))")
  done
  local median
  median=$(printf '%s\n' "${ratios[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1000 }')
  printf '%-58s kelpo %6d us  cat %6d us  ratio %s  (median of pairs %s)\n' "$label" \
    $((sum_tool / runs)) $((sum_cat / runs)) \
    "$(awk -v a="$sum_tool" -v b="$sum_cat" 'BEGIN { printf "%.3f", a / b }')" "$median"
}

# Peak resident memory of a run, in KiB (the largest of five runs).
peak_kib() {
  local most=0 kib i
  for ((i = 0; i < 5; i++)); do
    kib=$(/usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1)
    [ "$kib" -gt "$most" ] && most=$kib
  done
  echo "$most"
}

# compare3 LABEL TOOL_COMMAND OLD_COMMAND CAT_COMMAND: RUNS triplets, each
# command timed on its own; the medians of the per-triplet ratios.
compare3() {
  local label=$1 tool_cmd=$2 old_cmd=$3 cat_cmd=$4 i t0 t1 t2 t3
  local -a new_old=() new_cat=() old_cat=()
  for ((i = 0; i < 20; i++)); do eval "$cat_cmd"; eval "$old_cmd"; eval "$tool_cmd"; done
  # The two builds take turns at going first: a run right after another
  # conversion may find the machine less ready than one after cat.
  local first second t_old t_tool t_first t_second t_cat
  for ((i = 0; i < runs; i++)); do
    if ((i % 2 == 0)); then first=$old_cmd second=$tool_cmd; else first=$tool_cmd second=$old_cmd; fi
    t0=${EPOCHREALTIME/./}
    eval "$cat_cmd"
    t1=${EPOCHREALTIME/./}
    t_cat=$((t1 - t0))
    prepare_banks
    t0=${EPOCHREALTIME/./}
    eval "$first"
    t1=${EPOCHREALTIME/./}
    t_first=$((t1 - t0))
    t0=${EPOCHREALTIME/./}
    eval "$second"
    t1=${EPOCHREALTIME/./}
    t_second=$((t1 - t0))
    if ((i % 2 == 0)); then t_old=$t_first t_tool=$t_second; else t_tool=$t_first t_old=$t_second; fi
    new_old+=("$((t_tool * 1000 / t_old))")
    new_cat+=("$((t_tool * 1000 / t_cat))")
    old_cat+=("$((t_old * 1000 / t_cat))")
  done
  med() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { printf "%.3f", a[int((NR + 1) / 2)] / 1000 }'; }
  printf '%-44s tool/old %s  tool/cat %s  old/cat %s\n' "$label" "$(med "${new_old[@]}")" "$(med "${new_cat[@]}")" \
    "$(med "${old_cat[@]}")"
}

# What stands in the bank files before each run of the two builds (not
# timed): BANKS=same (default) the bank the run before left, as a second
# run over a song finds it; BANKS=new none; BANKS=other another bank of the
# same size, as after the song's voices were edited.
printf '%9248s' '' > "$tmp/other.fxb"
prepare_banks() {
  case ${BANKS:-same} in
    new) rm -f "$tmp/out.fxb" "$tmp/old.fxb" ;;
    other) cp "$tmp/other.fxb" "$tmp/out.fxb"; cp "$tmp/other.fxb" "$tmp/old.fxb" ;;
  esac
}

# Minor page faults of one run (the least of five).
faults() {
  local least= n i
  for ((i = 0; i < 5; i++)); do
    n=$(/usr/bin/time -f %R "$@" 2>&1 >/dev/null | tail -1)
    if [ -z "$least" ] || [ "$n" -lt "$least" ]; then least=$n; fi
  done
  echo "$least"
}

if [ -n "${OLD:-}" ]; then
  # Both programs run from copies made alike: how a program's pages sit in
  # the page cache (written by the linker in pieces, or by one copy) moves
  # its start-up by 5%, more than the difference measured here.
  cp "$OLD" "$tmp/old-kelpo"
  cp "$kelpo" "$tmp/kelpo"
  old=$tmp/old-kelpo
  kelpo=$tmp/kelpo
  echo "== tool against $old and cat: medians of $runs triplets each${PIN:+, pinned to cpu $PIN}"
  for song in "${songs[@]}"; do
    label="$(basename "$song") ($(stat -c %s "$song") B)"
    compare3 "$label, bank" \
      "\"$kelpo\" \"$song\" -o \"$tmp/out.fxb\" 2>/dev/null" \
      "\"$old\" \"$song\" -o \"$tmp/old.fxb\" 2>/dev/null" \
      "cat \"$song\" > \"$tmp/out.cat\""
    compare3 "$label, bank and MIDI" \
      "\"$kelpo\" -midi - \"$song\" -o \"$tmp/out.fxb\" > \"$tmp/out.mid\" 2>/dev/null" \
      "\"$old\" -midi - \"$song\" -o \"$tmp/old.fxb\" > \"$tmp/old.mid\" 2>/dev/null" \
      "cat \"$song\" > \"$tmp/out.mid\""
  done
  echo "== peak memory (KiB) and minor page faults, bank and MIDI to files"
  printf '%-44s %9s %9s %9s %9s\n' song "tool KiB" "old KiB" "tool flt" "old flt"
  for song in "${songs[@]}"; do
    printf '%-44s %9s %9s %9s %9s\n' "$(basename "$song") ($(stat -c %s "$song") B)" \
      "$(peak_kib "$kelpo" -midi - "$song" -o "$tmp/out.fxb")" "$(peak_kib "$old" -midi - "$song" -o "$tmp/old.fxb")" \
      "$(faults "$kelpo" -midi - "$song" -o "$tmp/out.fxb")" "$(faults "$old" -midi - "$song" -o "$tmp/old.fxb")"
  done
  echo "== program text (bytes)"
  printf 'tool %s  old %s\n' "$(size "$kelpo" | awk 'NR == 2 { print $1 }')" "$(size "$old" | awk 'NR == 2 { print $1 }')"
  exit 0
fi

echo "== tool against cat: $runs alternating pairs each"
for song in "${songs[@]}"; do
  label="$(basename "$song") ($(stat -c %s "$song") B)"
  compare "$label, bank to a file" \
    "\"$kelpo\" \"$song\" -o \"$tmp/out.fxb\" 2>/dev/null" \
    "cat \"$song\" > \"$tmp/out.cat\""
  compare "$label, bank and MIDI to files" \
    "\"$kelpo\" -midi - \"$song\" -o \"$tmp/out.fxb\" > \"$tmp/out.mid\" 2>/dev/null" \
    "cat \"$song\" > \"$tmp/out.mid\""
done

echo "== peak memory (KiB), bank and MIDI to files"
printf '%-44s %8s %8s\n' song kelpo cat
for song in "${songs[@]}"; do
  printf '%-44s %8s %8s\n' "$(basename "$song") ($(stat -c %s "$song") B)" \
    "$(peak_kib "$kelpo" -midi - "$song" -o "$tmp/out.fxb")" "$(peak_kib cat "$song")"
done

[ "${GROWTH:-1}" = 0 ] && exit 0

# Eight tracks, each PASSES glides of 256 clocks (about 1 KB of MIDI data
# each); PASSES 0 means a glide repeated for ever.
glide_song() {  # glide_song PASSES FILE
  local passes=$1 t
  {
    echo 'title "growth"'
    echo 'pcm ""'
    for ((t = 0; t < 8; t++)); do
      echo track
      if [ "$passes" -eq 0 ]; then
        # The escape, taken on the single pass, jumps back to the glide.
        echo '  porta 1 n c4 256'
        echo '  hex f6 01 00 f4 ff f3'
      elif [ "$passes" -le 255 ]; then
        echo "  [ $passes porta 1 n c4 256 ]"
      else
        echo "  [ $((passes / 255)) [ 255 porta 1 n c4 256 ] ]"
      fi
    done
  } > "$tmp/growth.txt"
  "$mdxasm" "$tmp/growth.txt" "$2"
}

echo "== growth with the MIDI data written (best of 5 runs; peak the largest of 5)"
printf '%-24s %12s %10s %10s %12s\n' song "MIDI bytes" "ms" "peak KiB" "ns per byte"
growth=(examples/demo.mdx)
for passes in 1 16 255 1020 4080 16320 0; do
  glide_song "$passes" "$tmp/glide-$passes.mdx"
  growth+=("$tmp/glide-$passes.mdx")
done
for song in "${growth[@]}"; do
  "$kelpo" -midi - "$song" -o "$tmp/out.fxb" > "$tmp/out.mid" 2>/dev/null
  bytes=$(stat -c %s "$tmp/out.mid")
  best=
  for ((i = 0; i < 5; i++)); do
    t0=$(micros)
    "$kelpo" -midi - "$song" -o "$tmp/out.fxb" > "$tmp/out.mid" 2>/dev/null
    t1=$(micros)
    if [ -z "$best" ] || [ $((t1 - t0)) -lt "$best" ]; then best=$((t1 - t0)); fi
  done
  name=$(basename "$song" .mdx)
  case $name in glide-0) name="endless glides" ;; glide-*) name="${name#glide-} glides per track" ;; esac
  printf '%-24s %12d %10.2f %10s %12.2f\n' "$name" "$bytes" "$(awk -v u="$best" 'BEGIN { print u / 1000 }')" \
    "$(peak_kib "$kelpo" -midi - "$song" -o "$tmp/out.fxb")" \
    "$(awk -v u="$best" -v b="$bytes" 'BEGIN { print u * 1000 / b }')"
done
