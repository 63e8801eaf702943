#!/usr/bin/env bash
# kelpo-render's WAV as a stream: for each song, the time until its first
# bytes reach a pipe, the peak memory of the whole render and the peak of
# its samples at the default level (and how many clip); then a song an hour
# long (assembled here) rendered to its cap of 3600 s, its peak memory.
#
#   bash bench/render_stream.sh BUILD_DIR SONG.mdx...
set -euo pipefail
build=${1:?build folder}
shift
render=$build/kelpo-render
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

first_bytes() {   # milliseconds until 44 bytes of the WAV arrive
  python3 - "$render" "$1" <<'PY'
import subprocess, sys, time
start = time.perf_counter()
p = subprocess.Popen([sys.argv[1], sys.argv[2]], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
got = p.stdout.read(44)
t = (time.perf_counter() - start) * 1000
p.kill()
p.wait()
print(f"{t:.1f}" if len(got) == 44 else "none")
PY
}

peak() {   # the largest sample, in dBFS, and the samples at full scale
  python3 - "$1" <<'PY'
import array, math, sys, wave
w = wave.open(sys.argv[1])
a = array.array('h', w.readframes(w.getnframes()))
m = max(max(a), -min(a)) if a else 0
print(f"{20 * math.log10(max(m, 1) / 32768):7.2f} {sum(1 for x in a if x >= 32767 or x <= -32768)}")
PY
}

printf '%-36s %12s %10s %10s %8s\n' song first-bytes-ms peak-KiB peak-dBFS clipped
for song in "$@"; do
  ms=$(first_bytes "$song")
  kib=$( { /usr/bin/time -f %M "$render" "$song" -o "$scratch/x.wav" 2>&1 | tail -1; } )
  read -r db clipped <<<"$(peak "$scratch/x.wav")"
  printf '%-36s %12s %10s %10s %8s\n' "$(basename "$song")" "$ms" "$kib" "$db" "$clipped"
done

cat >"$scratch/hour.txt" <<'TXT'
title "an hour"
track
  t 200
  @1 v 15
  [ 200 [ 60 n c4 12 r 12 n e4 12 r 12 n g4 24 ] ]
track
  @1 v 13
  [ 200 [ 60 n c3 24 r 24 n g3 12 ] ]
voice 1
  con 2 fl 3 mask 15
  op m1 tl 30 ar 31 d1r 5 rr 7 d1l 2 mul 1
  op m2 tl 35 ar 31 d1r 5 rr 7 d1l 2 mul 3
  op c1 tl 40 ar 31 d1r 5 rr 7 d1l 2 mul 2
  op c2 tl 0 ar 31 d1r 3 rr 8 d1l 1 mul 1
TXT
"$build/mdxasm" "$scratch/hour.txt" "$scratch/hour.mdx"
echo "one hour (--max-seconds 3600) to a pipe:"
/usr/bin/time -f "  %e s, peak %M KiB" "$render" --max-seconds 3600 "$scratch/hour.mdx" 2>&1 >/dev/null | grep -v "longer than" || true
echo "  first bytes: $(first_bytes "$scratch/hour.mdx") ms"
