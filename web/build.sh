#!/usr/bin/env bash
# Builds the web page and the npm package from a clean clone:
#
#   bash web/build.sh
#
# gives builds/web/dist/index.html (the whole page in one file: open it from
# disk or serve it), builds/web/pkg/ (the `kelpo` package) and its tarball
# builds/web/kelpo-VERSION.tgz. Needs Debian's emscripten (installed when run
# as root), Node.js 20 and npm; the npm packages come from the lockfile.
set -euo pipefail
cd "$(dirname "$0")/.."
out=builds/web
jobs=${KELPO_JOBS:-6}

if ! command -v emcc >/dev/null; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing emscripten"
    { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq emscripten; } >/dev/null
  else
    echo "emcc not found: install Debian's emscripten (apt-get install emscripten)" >&2
    exit 1
  fi
fi
# Debian's emscripten finds its JavaScript parser (acorn) only here.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

echo "== WebAssembly module"
mkdir -p builds
log=builds/wasm-configure.log
emcmake cmake -S . -B builds/wasm -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELPO_TESTS=OFF >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
cmake --build builds/wasm -j "$jobs" --target kelpo_wasm
mkdir -p "$out"
cp builds/wasm/web/kelpo.wasm "$out/kelpo.wasm"

# The zip library and the test driver, exactly as the lockfile pins them.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  echo "== npm ci"
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
fi

echo "== page"
node web/tools/bundle.mjs "$out/kelpo.wasm" "$out/dist/index.html"

echo "== npm package"
version=$(sed -n 's/^#define KELPO_VERSION_STRING "\(.*\)"$/\1/p' include/kelpo/kelpo.h)
rm -rf "$out/pkg" && mkdir -p "$out/pkg"
cp web/pkg/kelpo.d.ts web/pkg/README.md web/src/engine.mjs LICENSE "$out/kelpo.wasm" "$out/pkg/"
# The input limit the package exports is the module's own.
limit=$(node web/tools/facts.mjs "$out/kelpo.wasm")
grep -q '/\*@KELPO_INPUT_LIMIT@\*/0' web/pkg/kelpo.mjs
sed "s|/\*@KELPO_INPUT_LIMIT@\*/0|$limit|" web/pkg/kelpo.mjs > "$out/pkg/kelpo.mjs"
sed "s/@KELPO_VERSION@/$version/" web/pkg/package.json > "$out/pkg/package.json"
rm -f "$out"/kelpo-*.tgz
(cd "$out" && npm pack ./pkg --silent >/dev/null)
ls "$out"/kelpo-"$version".tgz
