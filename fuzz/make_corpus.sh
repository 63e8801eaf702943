#!/usr/bin/env bash
# Rebuilds the seed corpus: the example song, the songs in seeds/*.txt and
# tests/fixtures/*.txt (assembled with mdxasm) and the damaged files of seeds/damaged.hex.
# Usage: fuzz/make_corpus.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: make_corpus.sh BUILD_DIR}
rm -rf "$here/corpus"
mkdir -p "$here/corpus"
cp "$here/../examples/demo.mdx" "$here/corpus/demo.mdx"
for source in "$here"/seeds/*.txt "$here"/../tests/fixtures/*.txt; do
  "$build/mdxasm" "$source" "$here/corpus/$(basename "${source%.txt}").mdx"
done
n=0
grep -v '^#' "$here/seeds/damaged.hex" | while read -r line; do
  n=$((n + 1))
  echo "$line" | xxd -r -p > "$here/corpus/damaged_$n.mdx"
done
