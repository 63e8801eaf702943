#!/usr/bin/env bash
# Builds KELPO and runs every test: the unit and end-to-end suites in a
# normal build and under AddressSanitizer + UBSan, the fuzz smoke run with
# its regression corpus, the install and package checks, and the Windows
# build under Wine. Missing Debian packages are installed when run as root.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ libgtest-dev libbenchmark-dev midicsv python3-mido
          clang libclang-rt-14-dev g++-mingw-w64-x86-64 wine wine64 man-db xxd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then
    echo "== installing ${missing[*]}"
    log=$(mktemp)
    if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
      cat "$log" >&2
      exit 1
    fi
    rm -f "$log"
  else
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
fi

jobs=$(nproc)

echo "== build and test"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release -j "$jobs" --output-on-failure

echo "== install and Debian package"
stage=$(mktemp -d)
cmake --install build/release --prefix "$stage/usr" >/dev/null
test -x "$stage/usr/bin/kelpo"
test -f "$stage/usr/share/man/man1/kelpo.1"
page=$(MANWIDTH=80 man -l "$stage/usr/share/man/man1/kelpo.1" 2>&1)
grep -q "EXIT STATUS" <<<"$page"
rm -rf "$stage"
(cd build/release && cpack -G DEB >/dev/null)
deb=$(ls build/release/kelpo_*.deb)
contents=$(dpkg-deb -c "$deb")
grep -q "./usr/bin/kelpo$" <<<"$contents"
grep -q "./usr/share/man/man1/kelpo.1$" <<<"$contents"
if [ "$(id -u)" -eq 0 ]; then
  dpkg -i "$deb" >/dev/null
  usage=$(/usr/bin/kelpo -h 2>&1)
  grep -q "KELPO Ver2.00" <<<"$usage"
  man -w kelpo >/dev/null
  dpkg -r kelpo >/dev/null
  echo "installed, ran and removed $deb"
else
  echo "not root: $deb checked with dpkg-deb only"
fi

echo "== AddressSanitizer + UBSan"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELPO_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize -j "$jobs" --output-on-failure

echo "== Windows build under Wine"
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake >/dev/null
cmake --build build/windows -j "$jobs" --target kelpo
export WINEDEBUG=-all WINEPREFIX="$PWD/build/wineprefix"
wineboot --init >/dev/null 2>&1 || true
# The same end-to-end suite, one test at a time (Wine's server is shared),
# with the Linux build as the reference for standard output.
KELPO_TOOL="$PWD/build/windows/kelpo.exe" KELPO_LAUNCHER=wine KELPO_REFERENCE_TOOL="$PWD/build/release/kelpo" \
  build/release/tests/kelpo_tool_tests --gtest_brief=1

echo "== fuzz smoke run (${KELPO_FUZZ_SECONDS:=120} s)"
cmake -S . -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKELPO_FUZZ=ON -DKELPO_TESTS=OFF >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzz_convert fuzz_names
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp fuzz/corpus/* fuzz/regressions/* "$work/"
# Crashes are left in build/fuzz/artifacts; copy any of them to fuzz/regressions.
mkdir -p build/fuzz/artifacts
status=0
build/fuzz/fuzz/fuzz_convert "$work" -fork="$jobs" -max_total_time="$KELPO_FUZZ_SECONDS" -max_len=8192 \
      -artifact_prefix=build/fuzz/artifacts/ > build/fuzz/fuzz.log 2>&1 || status=$?
grep -E "^#[0-9]+" build/fuzz/fuzz.log | tail -1 || true
grep -E "exiting|ERROR|SUMMARY|deadly|Test unit written" build/fuzz/fuzz.log || true
if [ "$status" -ne 0 ]; then
  tail -40 build/fuzz/fuzz.log
  echo "fuzzer failed ($status)" >&2
  exit 1
fi

# Voice names from arbitrary file names.
mkdir -p "$work/names"
build/fuzz/fuzz/fuzz_names "$work/names" -max_total_time=20 -max_len=80 > build/fuzz/names.log 2>&1 || {
  tail -40 build/fuzz/names.log
  echo "name fuzzer failed" >&2
  exit 1
}
grep -E "^Done" build/fuzz/names.log
