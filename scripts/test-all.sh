#!/usr/bin/env bash
# Builds KELPO and runs its tests, stage by stage:
#
#   bash scripts/test-all.sh                 every stage, in the order below
#   bash scripts/test-all.sh unit package    only the stages named, in that order
#
# Each stage builds in its own folder under builds/ (the presets of
# CMakePresets.json), apart from build/, which the README's commands use.
# Missing Debian packages of the chosen stages are installed when run as
# root. Scratch folders live under one temporary folder that is removed on
# any exit; it is the temporary folder (TMPDIR) of everything the stages run
# as well, the tests' own folders included, so a run leaves nothing behind
# in /tmp. KELPO_JOBS sets the build parallelism (default: all cores).
#
# To add a stage: write a function stage_NAME below and add NAME, with the
# Debian packages it needs, to the list `stages`.
set -euo pipefail
cd "$(dirname "$0")/.."

# name       Debian packages it needs (besides `common`)
stages=(
  "unit      midicsv python3-mido python3-jsonschema librsvg2-bin python3-numpy bash-completion zsh lv2-dev liblilv-dev lilv-utils sordi sox"
  "sanitize  midicsv python3-mido python3-jsonschema librsvg2-bin python3-numpy bash-completion zsh lv2-dev liblilv-dev lilv-utils sordi sox"
  "no-gtest  "
  "package   lintian man-db dpkg-dev file lv2-dev liblilv-dev lilv-utils sordi"
  "windows   g++-mingw-w64-x86-64 wine wine64 midicsv python3-mido"
  "fuzz      clang libclang-rt-14-dev xxd"
  "lib       pkg-config dpkg-dev file"
  "web       emscripten chromium"
  "readme    git clang libclang-rt-14-dev xxd midicsv python3-mido python3-jsonschema librsvg2-bin python3-numpy dpkg-dev file"
)
common=(cmake ninja-build g++ libgtest-dev libbenchmark-dev pkg-config libebur128-dev)

jobs=${KELPO_JOBS:-$(nproc)}

scratch_root=$(mktemp -d)
# The Wine server the windows stage keeps running ends with the run, before
# its socket's folder (under TMPDIR) goes.
finish() {
  if [ -n "${WINEPREFIX:-}" ]; then
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
  fi
  rm -rf "$scratch_root"
}
trap finish EXIT
export TMPDIR="$scratch_root/tmp"
mkdir "$TMPDIR"
# A new empty folder that goes away with the run.
scratch() { mktemp -d "$scratch_root/XXXXXX"; }

# Installs the packages of the chosen stages that are missing.
install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${missing[*]} (run as root, or install them)" >&2
    exit 1
  fi
  echo "== installing ${missing[*]}"
  local log="$scratch_root/apt.log"
  if ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    exit 1
  fi
}

# The normal build with its tests; several stages start from it.
build_release() {
  cmake --preset release >/dev/null
  cmake --build builds/release -j "$jobs"
}

stage_unit() {
  build_release
  ctest --test-dir builds/release -j "$jobs" --output-on-failure
}

stage_sanitize() {
  cmake --preset sanitize >/dev/null
  cmake --build builds/sanitize -j "$jobs"
  ctest --test-dir builds/sanitize -j "$jobs" --output-on-failure
}

# The tool builds where GoogleTest is missing (hidden from the configure
# here), with one line that says so, and no tests.
stage_no-gtest() {
  local build log
  build=$(scratch)
  log=$(cmake -S . -B "$build" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=OFF)
  grep -q "GoogleTest not found: building the tools without the tests" <<<"$log"
  cmake --build "$build" -j "$jobs" >/dev/null
  test ! -e "$build/tests"
  "$build/kelpo" examples/demo.mdx -o "$build/demo.fxb" 2>/dev/null
  [ "$(stat -c %s "$build/demo.fxb")" -eq 9248 ]
  # ... while the test build insists on them.
  if cmake -S . -B "$(scratch)" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DKELPO_TESTS=ON >/dev/null 2>&1; then
    echo "-DKELPO_TESTS=ON configured without GoogleTest" >&2
    exit 1
  fi
  echo "built the tool without GoogleTest"
}

# lintian must find nothing to report (overrides apart), beyond information.
lint() {
  local report
  if ! report=$(lintian --fail-on error,warning --display-info "$1" 2>&1); then
    echo "$report" >&2
    echo "lintian failed on $1" >&2
    exit 1
  fi
  grep -v "running with root privileges" <<<"$report" || true
  echo "lintian: $1 clean"
}

# The installed files and the Debian packages, checked without touching the
# host's own packages: each package is unpacked into a scratch folder.
stage_package() {
  build_release
  local stage root deb package
  stage=$(scratch)
  cmake --install builds/release --prefix "$stage/usr" >/dev/null
  test -x "$stage/usr/bin/kelpo"
  test -x "$stage/usr/bin/kelpo-dump"
  test -x "$stage/usr/bin/kelpo-batch"
  test -x "$stage/usr/bin/kelpo-render"
  grep -q "EXIT STATUS" <<<"$(MANWIDTH=80 man -l "$stage/usr/share/man/man1/kelpo-render.1.gz" 2>&1)"
  grep -q "EXIT STATUS" <<<"$(MANWIDTH=80 man -l "$stage/usr/share/man/man1/kelpo.1.gz" 2>&1)"
  grep -q "EXIT STATUS" <<<"$(MANWIDTH=80 man -l "$stage/usr/share/man/man1/kelpo-dump.1.gz" 2>&1)"
  grep -q "EXIT STATUS" <<<"$(MANWIDTH=80 man -l "$stage/usr/share/man/man1/kelpo-batch.1.gz" 2>&1)"
  cmp "$stage/usr/share/kelpo/kelpo-batch-report.schema.json" docs/kelpo-batch-report.schema.json
  grep -q "MIT" "$stage/usr/share/doc/kelpo/copyright"
  cmp "$stage/usr/share/kelpo/kelpo-dump.schema.json" docs/kelpo-dump.schema.json
  for program in kelpo kelpo-dump kelpo-batch kelpo-render; do
    cmp "$stage/usr/share/bash-completion/completions/$program" completions/kelpo.bash
  done
  cmp "$stage/usr/share/zsh/vendor-completions/_kelpo" completions/_kelpo

  rm -f builds/release/*.deb
  (cd builds/release && cpack -G DEB >/dev/null)
  for deb in builds/release/*.deb; do
    package=$(dpkg-deb -f "$deb" Package)
    lint "$deb"
    root=$(scratch)
    dpkg-deb -x "$deb" "$root"
    test -f "$root/usr/share/doc/$package/copyright"
    gzip -t "$root/usr/share/doc/$package/changelog.gz"
    # Nothing outside /usr, and every manual page compressed.
    [ "$(ls "$root")" = usr ]
    if find "$root" -path "*/man/*" -name "*.[1-8]" | grep .; then exit 1; fi
  done

  # The tool package, run from where it was unpacked.
  deb=$(ls builds/release/kelpo_*.deb)
  root=$(scratch)
  dpkg-deb -x "$deb" "$root"
  grep -q "KELPO Ver2.00" <<<"$("$root/usr/bin/kelpo" -h 2>&1)"
  cmp <("$root/usr/bin/kelpo" -midi - examples/demo.mdx 2>/dev/null) \
      <(builds/release/kelpo -midi - examples/demo.mdx 2>/dev/null)
  [ "$(MANPATH="$root/usr/share/man" man -w kelpo)" = "$root/usr/share/man/man1/kelpo.1.gz" ]
  grep -q "EXIT STATUS" <<<"$(MANPATH="$root/usr/share/man" MANWIDTH=80 man kelpo 2>&1)"
  cmp <("$root/usr/bin/kelpo-dump" examples/demo.mdx) tests/golden/demo.txt
  [ "$(MANPATH="$root/usr/share/man" man -w kelpo-dump)" = "$root/usr/share/man/man1/kelpo-dump.1.gz" ]
  cmp <("$root/usr/bin/kelpo-render" -q examples/demo.mdx) <(builds/release/kelpo-render -q examples/demo.mdx)
  # The package's bash completion completes the package's programs.
  [ "$(bash -c 'source "$1"; COMP_WORDS=("$2" --no-m); COMP_CWORD=1; _kelpo; echo "${COMPREPLY[*]}"' \
        x "$root/usr/share/bash-completion/completions/kelpo-batch" "$root/usr/bin/kelpo-batch")" = --no-midi ]
  [ "$(MANPATH="$root/usr/share/man" man -w kelpo-render)" = "$root/usr/share/man/man1/kelpo-render.1.gz" ]
  # The manual page names the schema where the package puts it.
  test -f "$root/usr/share/kelpo/kelpo-dump.schema.json"
  grep -q "/usr/share/kelpo/kelpo-dump.schema.json" <<<"$(MANPATH="$root/usr/share/man" MANWIDTH=200 man kelpo-dump 2>&1)"
  # kelpo-batch from the package converts as the tool does, and its page
  # names its report's schema where the package puts it.
  mkdir "$root/songs"
  cp examples/demo.mdx "$root/songs/"
  "$root/usr/bin/kelpo-batch" -q "$root/songs"
  cmp "$root/songs/demo.fxb" <(cd examples && "$OLDPWD/builds/release/kelpo" demo.mdx -o /dev/stdout 2>/dev/null)
  test -f "$root/usr/share/kelpo/kelpo-batch-report.schema.json"
  grep -q "/usr/share/kelpo/kelpo-batch-report.schema.json" \
    <<<"$(MANPATH="$root/usr/share/man" MANWIDTH=200 man kelpo-batch 2>&1)"
  # The static programs name the C library they hold (libc6-dev's libc.a),
  # by its source package and version.
  grep -qF "$(dpkg-query -W -f='${source:Package} (= ${source:Version})' libc6-dev)" \
    <<<"$(dpkg-deb -f "$deb" Built-Using)"
  echo "unpacked and ran $deb"

  shared_library_package
  lv2_package
  reproducible_packages
}

# The LV2 plug-in's package: the bundle where every host looks, which lilv
# reads from there with every port, and the runtimes it needs.
lv2_package() {
  local deb root info
  deb=$(ls builds/release/kelpo-lv2_*.deb)
  root=$(scratch)
  dpkg-deb -x "$deb" "$root"
  test -f "$root/usr/lib/lv2/kelpo.lv2/kelpo.so"
  info=$(LV2_PATH="$root/usr/lib/lv2:/usr/lib/lv2" lv2info http://kelpo.invalid/lv2/kelpo)
  grep -q "Binary: *file://$root/usr/lib/lv2/kelpo.lv2/kelpo.so" <<<"$info"
  [ "$(grep -c "Symbol:" <<<"$info")" -eq 14 ]
  grep -q "libstdc++6" <<<"$(dpkg-deb -f "$deb" Depends)"
  echo "$deb: lilv finds the plug-in and its 14 ports in /usr/lib/lv2/kelpo.lv2"
}

# The shared library package: its SONAME and file names, the calls of the
# header and nothing else in its dynamic symbols, its symbols file and the
# development package's dependency on it.
shared_library_package() {
  local deb root dev library exported declared
  deb=$(ls builds/release/libkelpo2_*.deb)
  root=$(scratch)
  dpkg-deb -x "$deb" "$root"
  library=$(find "$root" -name "libkelpo.so.*.*.*")
  [ "$(basename "$library")" = libkelpo.so.2.0.0 ]
  [ "$(readlink "$(dirname "$library")/libkelpo.so.2")" = libkelpo.so.2.0.0 ]
  grep -q "Library soname: \[libkelpo.so.2\]" <<<"$(readelf -d "$library")"
  # The version node, then every call the header declares, each of that version.
  exported=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
  declared=$( { echo KELPO_2.0; sed -n 's/^KELPO_API [^(]*[ *]\(kelpo_[a-z_]*\)(.*/\1@@KELPO_2.0/p' include/kelpo/kelpo.h; } | sort)
  [ "$(wc -l <<<"$declared")" -ge 7 ]
  if [ "$exported" != "$declared" ]; then
    diff <(echo "$declared") <(echo "$exported") >&2 || true
    echo "$library exports other symbols than the header's calls" >&2
    exit 1
  fi
  # dpkg-gensymbols fails on any difference from the symbols file.
  (cd "$(scratch)" && dpkg-gensymbols -plibkelpo2 -v2.0.0 -P"$root" -I"$OLDPWD/packaging/libkelpo2.symbols" -O/dev/null -c4)
  cmp <(dpkg-deb --info "$deb" symbols) packaging/libkelpo2.symbols
  [ "$(dpkg-deb --info "$deb" shlibs)" = "libkelpo 2 libkelpo2 (>= 2.0.0)" ]
  [ "$(dpkg-deb --info "$deb" triggers)" = "activate-noawait ldconfig" ]
  grep -q "libstdc++6" <<<"$(dpkg-deb -f "$deb" Depends)"
  # The development package holds the link, and needs the library of its version.
  dev=$(ls builds/release/libkelpo-dev_*.deb)
  [ "$(dpkg-deb -f "$dev" Depends)" = "libkelpo2 (= 2.0.0)" ]
  root=$(scratch)
  dpkg-deb -x "$dev" "$root"
  [ "$(readlink "$root/usr/lib/$(gcc -print-multiarch)/libkelpo.so")" = libkelpo.so.2 ]
  echo "$deb: libkelpo.so.2 exports the header's $(($(wc -l <<<"$declared") - 1)) calls and nothing else"
}

# Two builds of the same commit in two build folders give the same packages,
# byte for byte, every file in them of the last commit's time (builds/release
# may be older than that commit, the other folder is new).
reproducible_packages() {
  local other deb epoch times
  other=$(scratch)
  cmake -S . -B "$other" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELPO_TESTS=OFF >/dev/null
  cmake --build "$other" -j "$jobs" >/dev/null
  (cd "$other" && cpack -G DEB >/dev/null)
  for deb in builds/release/*.deb; do
    cmp "$deb" "$other/$(basename "$deb")"
  done
  epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}
  for deb in builds/release/*.deb; do
    times=$(dpkg-deb --fsys-tarfile "$deb" | TZ=UTC tar -t -v --full-time | awk '{print $4 " " $5}' | sort -u)
    [ "$times" = "$(date -u -d "@$epoch" "+%Y-%m-%d %H:%M:%S")" ]
  done
  echo "two builds in two folders gave the same $(ls builds/release/*.deb | wc -l) packages"
}

stage_windows() {
  build_release
  cmake --preset windows >/dev/null
  rm -f builds/windows/kelpo-*-win64.zip
  cmake --build builds/windows -j "$jobs" --target package >/dev/null
  local zip root folder
  zip=$(ls builds/windows/kelpo-*-win64.zip)
  root=$(scratch)
  (cd "$root" && cmake -E tar xf "$OLDPWD/$zip")
  folder="$root/$(basename "$zip" .zip)"
  ls "$folder"
  test -f "$folder/LICENSE.txt"
  test -f "$folder/README.txt"
  test -f "$folder/kelpo.exe"
  test -f "$folder/kelpo-dump.exe"
  test -f "$folder/kelpo-batch.exe"
  test -f "$folder/kelpo-render.exe"
  cmp "$folder/kelpo-dump.schema.json" docs/kelpo-dump.schema.json
  cmp "$folder/kelpo-batch-report.schema.json" docs/kelpo-batch-report.schema.json
  export WINEDEBUG=-all WINEPREFIX="$PWD/builds/wineprefix"
  # One server for the whole stage: by default it ends a few seconds after
  # the last program, and a program starting just then loses its
  # connection ("recvmsg: Connection reset by peer").
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot --init >/dev/null 2>&1 || true
  # The prefix's first programs may still find it being set up (seen: the
  # first run ends with status 1 and no output): the stage starts once a
  # run of the tool answers.
  for attempt in 1 2 3 4 5; do
    wine "$folder/kelpo.exe" --version >/dev/null 2>&1 && break
    sleep 1
  done
  # The same end-to-end suite on the unpacked program, one test at a time
  # (Wine's server is shared), with the Linux build as the reference for
  # standard output.
  # Wine now and then ends a program it starts with status 1 before the
  # program runs (no output, a few milliseconds; a different test each
  # time, one run in three here): the tests that failed run once more, and
  # must pass then.
  local wine_log failed
  wine_log="$(scratch)/windows-tool-tests.log"
  if ! KELPO_TOOL="$folder/kelpo.exe" KELPO_LAUNCHER=wine KELPO_REFERENCE_TOOL="$PWD/builds/release/kelpo" \
      builds/release/tests/kelpo_tool_tests --gtest_brief=1 2>&1 | tee "$wine_log"; then
    failed=$(grep -E '^\[  FAILED  \] [A-Za-z0-9_]+\.[A-Za-z0-9_/]+' "$wine_log" | awk '{ print $4 }' | sort -u | paste -sd: -)
    [ -n "$failed" ]
    echo "again under Wine: $failed"
    KELPO_TOOL="$folder/kelpo.exe" KELPO_LAUNCHER=wine KELPO_REFERENCE_TOOL="$PWD/builds/release/kelpo" \
      builds/release/tests/kelpo_tool_tests --gtest_brief=1 --gtest_filter="$failed"
  fi
  # The inspector gives the same report there.
  cmp <(wine "$folder/kelpo-dump.exe" examples/demo.mdx) tests/golden/demo.txt
  echo "kelpo-dump.exe: the example's report as on Linux"
  windows_batch "$folder/kelpo-batch.exe"
  # The renderer's suite on kelpo-render.exe, every WAV the Linux build's bytes.
  KELPO_RENDER="$folder/kelpo-render.exe" KELPO_LAUNCHER=wine KELPO_REFERENCE_RENDER="$PWD/builds/release/kelpo-render" \
    builds/release/tests/kelpo_render_tests --gtest_brief=1
  wineserver -k || true
  wineserver -w
}

# kelpo-batch.exe on a tree with folders of Japanese names, the output
# folder too: every output as the Linux build writes it for the same tree.
# The songs have ASCII names, since voice names carry the file name in the
# system's code page there and in UTF-8 here.
windows_batch() {
  local exe=$1 work song rel status
  work=$(scratch)
  mkdir -p "$work/tree/曲集/第一部" "$work/tree/Album"
  cp examples/demo.mdx "$work/tree/曲集/demo.mdx"
  cp examples/demo.mdx "$work/tree/曲集/第一部/Second.MDX"
  cp fuzz/corpus/every_command.mdx "$work/tree/Album/every.mdx"
  cp fuzz/corpus/damaged_7.mdx "$work/tree/Album/broken.mdx"
  status=0
  (cd "$work" && wine "$exe" -o "出力" --svg --json tree > /dev/null 2> "$work/batch.log") || status=$?
  [ "$status" -eq 2 ] || { cat "$work/batch.log" >&2; echo "kelpo-batch.exe exited $status" >&2; exit 1; }
  grep -q "broken.mdx: no MDX header" "$work/batch.log"
  builds/release/kelpo-batch -q -o "$work/linux" --svg --json "$work/tree" 2>/dev/null || true
  while IFS= read -r song; do
    rel=${song#"$work/tree/"}
    rel=${rel%.*}
    for ext in fxb mid svg json; do cmp "$work/linux/$rel.$ext" "$work/出力/$rel.$ext"; done
  done < <(find "$work/tree" -iname '*.mdx' ! -name broken.mdx)
  test ! -e "$work/出力/Album/broken.fxb"
  echo "kelpo-batch.exe: a tree with Japanese folder names converted as on Linux"
}

# The fuzz targets, each for a fixed time on all the jobs: five minutes in
# all, the longest runs for the conversion, the API and the inspector (each
# worker runs some hundreds of the API's and the inspector's inputs a second
# on the corpus).
stage_fuzz() {
  echo "== fuzz smoke run (${KELPO_FUZZ_SECONDS:=80} s)"
  cmake --preset fuzz >/dev/null
  cmake --build builds/fuzz -j "$jobs" --target fuzz_convert fuzz_names fuzz_api fuzz_dump fuzz_warnings fuzz_opm \
        fuzz_render fuzz_render_files fuzz_plugin
  local work status=0
  work=$(scratch)
  cp fuzz/corpus/* fuzz/regressions/* "$work/"
  # Crashes are left in builds/fuzz/artifacts; copy any of them to fuzz/regressions.
  mkdir -p builds/fuzz/artifacts
  builds/fuzz/fuzz/fuzz_convert "$work" -fork="$jobs" -max_total_time="$KELPO_FUZZ_SECONDS" -max_len=8192 \
        -artifact_prefix=builds/fuzz/artifacts/ > builds/fuzz/fuzz.log 2>&1 || status=$?
  grep -E "^#[0-9]+" builds/fuzz/fuzz.log | tail -1 || true
  grep -E "exiting|ERROR|SUMMARY|deadly|Test unit written" builds/fuzz/fuzz.log || true
  if [ "$status" -ne 0 ]; then
    tail -40 builds/fuzz/fuzz.log
    echo "fuzzer failed ($status)" >&2
    exit 1
  fi

  # Voice names from arbitrary file names.
  mkdir -p "$work/names"
  builds/fuzz/fuzz/fuzz_names "$work/names" -max_total_time=20 -max_len=80 \
        -artifact_prefix=builds/fuzz/artifacts/ > builds/fuzz/names.log 2>&1 || {
    tail -40 builds/fuzz/names.log
    echo "name fuzzer failed" >&2
    exit 1
  }
  grep -E "^Done" builds/fuzz/names.log

  # The public API on any name and song, MIDI on and off. An input is the
  # name's length, the name, then the song: the seeds are the corpus songs
  # under their own file names.
  local seed name
  mkdir -p "$work/api"
  for seed in fuzz/corpus/* fuzz/regressions/*; do
    name=$(basename "$seed")
    { printf "\\$(printf %03o ${#name})"; printf %s "$name"; cat "$seed"; } > "$work/api/$name"
  done
  forked_fuzz_run api "$work/api" "${KELPO_FUZZ_API_SECONDS:=50}"

  # The inspector and its three reports, on the corpus songs.
  mkdir -p "$work/dump"
  cp fuzz/corpus/* fuzz/regressions/* "$work/dump/"
  forked_fuzz_run dump "$work/dump" "${KELPO_FUZZ_DUMP_SECONDS:=50}"

  # The library's warning counts against the inspector's warnings.
  mkdir -p "$work/warnings"
  cp fuzz/corpus/* fuzz/regressions/* "$work/warnings/"
  forked_fuzz_run warnings "$work/warnings" "${KELPO_FUZZ_WARNINGS_SECONDS:=20}"

  # The YM2151 emulation under any register writes and runs, from a voice
  # keyed on every channel.
  mkdir -p "$work/opm"
  printf '\x7c\x20\xc7\x58\x01\x78\x00\x98\x1f\x08\x78\x00\x40\x0f\x9f\x27\xc7\x08\x7f\x00\x20' > "$work/opm/voice"
  forked_fuzz_run opm "$work/opm" "${KELPO_FUZZ_OPM_SECONDS:=20}"

  # The renderer on the corpus songs (one second of sound at most each).
  mkdir -p "$work/render"
  cp fuzz/corpus/* fuzz/regressions/* "$work/render/"
  forked_fuzz_run render "$work/render" "${KELPO_FUZZ_RENDER_SECONDS:=30}"

  # A bank and MIDI file: the seeds are the corpus songs' MIDI files behind
  # an empty bank patch (two zero bytes).
  mkdir -p "$work/files"
  cmake --build builds/fuzz -j "$jobs" --target kelpo >/dev/null
  for seed in fuzz/corpus/*.mdx; do
    { printf '\0\0'; builds/fuzz/kelpo -q -midi - "$seed" -o /dev/null 2>/dev/null || true; } > "$work/files/$(basename "$seed" .mdx).bin"
  done
  forked_fuzz_run render_files "$work/files" "${KELPO_FUZZ_RENDER_FILES_SECONDS:=30}"

  # The plug-in's core under MIDI messages in any blocks: a seed of a few
  # notes and a program change (rate byte, block byte, then frame step, size
  # and bytes of each message).
  mkdir -p "$work/plugin"
  printf '\x00\x10\x00\x03\x90\x3c\x64\x40\x03\x80\x3c\x00\x00\x02\xc0\x05\x00\x03\x91\x40\x50' > "$work/plugin/notes"
  forked_fuzz_run plugin "$work/plugin" "${KELPO_FUZZ_PLUGIN_SECONDS:=20}"
}

# forked_fuzz_run NAME SEEDS SECONDS: runs fuzz_NAME on the seed folder in
# parallel for that long; its crashes go to builds/fuzz/artifacts/NAME-*.
forked_fuzz_run() {
  builds/fuzz/fuzz/fuzz_$1 "$2" -fork="$jobs" -max_total_time="$3" -max_len=8192 \
        -artifact_prefix=builds/fuzz/artifacts/$1- > builds/fuzz/$1.log 2>&1 || {
    tail -40 builds/fuzz/$1.log
    echo "fuzz_$1 failed" >&2
    exit 1
  }
  grep -E "^#[0-9]+" builds/fuzz/$1.log | tail -1 || true
}

# The library as its users get it: the example of docs/library.md built
# outside the tree against the installed development files, with the CMake
# of the same page and with pkg-config, against the shared library and (on
# request) the static archive, gives the tool's bytes and messages; and the
# threads test under ThreadSanitizer.
stage_lib() {
  build_release
  local prefix pc libdir work song=examples/demo.mdx junk=fuzz/corpus/damaged_7.mdx example
  prefix=$(scratch)
  cmake --install builds/release --prefix "$prefix" --component lib >/dev/null
  cmake --install builds/release --prefix "$prefix" --component dev >/dev/null
  # lib/ or, on Debian, its multiarch folder.
  pc=$(dirname "$(find "$prefix" -name kelpo.pc)")
  libdir=$(dirname "$pc")
  work=$(scratch)
  mkdir "$work/cmake" "$work/pc" "$work/pc-static"
  # The first C and the first CMake block of the page, exactly.
  awk '/^```c$/ {inside = 1; next} inside && /^```$/ {exit} inside' docs/library.md > "$work/cmake/example.c"
  awk '/^```cmake$/ {inside = 1; next} inside && /^```$/ {exit} inside' docs/library.md > "$work/cmake/CMakeLists.txt"
  cp "$work/cmake/example.c" "$work/pc/"
  cp "$work/cmake/example.c" "$work/pc-static/"
  cmake -S "$work/cmake" -B "$work/cmake/shared" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
  cmake --build "$work/cmake/shared" >/dev/null
  cmake -S "$work/cmake" -B "$work/cmake/static" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DEXAMPLE_STATIC=ON \
        -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
  cmake --build "$work/cmake/static" >/dev/null
  # The page's commands: shared by default, the whole program static with --static.
  # shellcheck disable=SC2046
  (cd "$work/pc" && cc -std=c99 -Wall -Wextra -Wpedantic -Werror example.c \
     $(PKG_CONFIG_PATH="$pc" pkg-config --cflags --libs kelpo) -o example)
  # shellcheck disable=SC2046
  (cd "$work/pc-static" && cc -std=c99 -Wall -Wextra -Wpedantic -Werror -static example.c \
     $(PKG_CONFIG_PATH="$pc" pkg-config --static --cflags --libs kelpo) -o example)
  # Each links the library asked for: libkelpo.so.2 (found through the rpath
  # CMake gives, and LD_LIBRARY_PATH), or none.
  needs_libkelpo "$work/cmake/shared/example" yes
  needs_libkelpo "$work/pc/example" yes
  needs_libkelpo "$work/cmake/static/example" no
  needs_libkelpo "$work/pc-static/example" no
  builds/release/kelpo -midi - "$song" -o "$work/tool.fxb" > "$work/tool.mid" 2> "$work/tool.log"
  builds/release/kelpo "$song" -o "$work/tool-nomidi.fxb" 2> "$work/tool-nomidi.log"
  for example in "$work/cmake/shared/example" "$work/cmake/static/example" "$work/pc/example" \
                 "$work/pc-static/example"; do
    export LD_LIBRARY_PATH="$libdir"
    "$example" "$song" "$work/ex.fxb" "$work/ex.mid" 2> "$work/ex.log"
    cmp "$work/tool.fxb" "$work/ex.fxb"
    cmp "$work/tool.mid" "$work/ex.mid"
    cmp "$work/tool.log" "$work/ex.log"
    "$example" "$song" "$work/ex-nomidi.fxb" 2> "$work/ex-nomidi.log"
    cmp "$work/tool-nomidi.fxb" "$work/ex-nomidi.fxb"
    cmp "$work/tool-nomidi.log" "$work/ex-nomidi.log"
    if "$example" "$junk" "$work/junk.fxb" 2>/dev/null || [ -e "$work/junk.fxb" ]; then
      echo "$example: a song without a header converted" >&2
      exit 1
    fi
    unset LD_LIBRARY_PATH
  done
  echo "the page's example, built with CMake and with pkg-config, shared and static, gives the tool's bytes"

  # The Debian packages carry the same: the example builds against their
  # unpacked copy, shared and static, and converts alike.
  local deb root kind
  rm -f builds/release/*.deb
  (cd builds/release && cpack -G DEB >/dev/null)
  root=$(scratch)
  for deb in builds/release/libkelpo2_*.deb builds/release/libkelpo-dev_*.deb; do
    dpkg-deb -x "$deb" "$root"
  done
  for kind in shared static; do
    cmake -S "$work/cmake" -B "$work/deb-$kind" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" \
          -DEXAMPLE_STATIC=$([ $kind = static ] && echo ON || echo OFF) >/dev/null
    cmake --build "$work/deb-$kind" >/dev/null
    needs_libkelpo "$work/deb-$kind/example" "$([ $kind = shared ] && echo yes || echo no)"
    "$work/deb-$kind/example" "$song" "$work/deb.fxb" "$work/deb.mid" 2>/dev/null
    cmp "$work/tool.fxb" "$work/deb.fxb"
    cmp "$work/tool.mid" "$work/deb.mid"
  done
  echo "built the example against the unpacked libkelpo2 and libkelpo-dev, shared and static"

  cmake --preset tsan >/dev/null
  cmake --build builds/tsan -j "$jobs" --target kelpo_api_threads_test
  TSAN_OPTIONS=halt_on_error=1 builds/tsan/tests/kelpo_api_threads_test --gtest_brief=1
}

# needs_libkelpo PROGRAM yes|no: whether PROGRAM is linked with libkelpo.so.2.
needs_libkelpo() {
  local needed=no
  if readelf -d "$1" | grep -q "Shared library: \[libkelpo.so.2\]"; then needed=yes; fi
  if [ "$needed" != "$2" ]; then
    echo "$1: linked with libkelpo.so.2: $needed, expected $2" >&2
    exit 1
  fi
}

# The WebAssembly module, the npm package and the page: built by the
# README's command, tested under Node against the native tool, and in
# Debian's chromium (headless, driven by playwright-core from the lockfile).
stage_web() {
  build_release
  # The benchmark's song generator: the page is tested on its dense song.
  cmake --preset bench >/dev/null
  cmake --build builds/bench -j "$jobs" --target kelpo_convert_timing
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then install_packages nodejs npm; fi
  (cd web && npm ci --no-audit --no-fund --loglevel=error)
  KELPO_JOBS="$jobs" bash web/build.sh
  KELPO_TOOL="$PWD/builds/release/kelpo" KELPO_MDXASM="$PWD/builds/release/mdxasm" \
    KELPO_DUMP="$PWD/builds/release/kelpo-dump" KELPO_RENDER_TOOL="$PWD/builds/release/kelpo-render" \
    KELPO_CONVERT_TIMING="$PWD/builds/bench/bench/kelpo_convert_timing" \
    node --test web/test/*.test.mjs
}

# The README's sequence on a fresh clone of the last commit: its set-up
# commands (the build that runs the tool on the example song, then the test
# command, here with the stages that build a tree of their own, fuzzing
# briefly), then its install and Debian package commands. The test command
# must leave the README's build/ as it found it.
stage_readme() {
  local clone setup build_command test_command before log
  clone="$(scratch)/kelpo"
  log="$(scratch)/readme.log"
  git clone -q . "$clone"
  # The first `sh` block of the README holds the two set-up commands.
  setup=$(awk '/^```sh$/ {inside = 1; next} inside && /^```$/ {exit} inside' "$clone/README.md")
  [ "$(wc -l <<<"$setup")" -eq 2 ]
  build_command=$(sed -n 1p <<<"$setup")
  test_command=$(sed -n 2p <<<"$setup")
  [ "$test_command" = "bash scripts/test-all.sh" ]
  (
    cd "$clone"
    export CMAKE_BUILD_PARALLEL_LEVEL="$jobs"
    bash -c "$build_command" >/dev/null 2>"$log" || { cat "$log" >&2; exit 1; }
    [ "$(stat -c %s demo.fxb)" -eq 9248 ]
    [ "$(head -c 4 demo.mid)" = MThd ]
    before=$(find build -maxdepth 1 | sort)
    # As a user runs it: in the clone, with the system's temporary folder.
    KELPO_JOBS="$jobs" KELPO_FUZZ_SECONDS=3 KELPO_FUZZ_API_SECONDS=2 KELPO_FUZZ_DUMP_SECONDS=2 \
      KELPO_FUZZ_WARNINGS_SECONDS=2 KELPO_FUZZ_OPM_SECONDS=2 KELPO_FUZZ_RENDER_SECONDS=2 \
      KELPO_FUZZ_RENDER_FILES_SECONDS=2 KELPO_FUZZ_PLUGIN_SECONDS=2 env -u TMPDIR $test_command unit fuzz >"$log" 2>&1 || { tail -60 "$log" >&2; exit 1; }
    if [ "$(find build -maxdepth 1 | sort)" != "$before" ]; then
      diff <(echo "$before") <(find build -maxdepth 1 | sort) >&2 || true
      echo "the test command changed the README's build folder" >&2
      exit 1
    fi
    cmake --install build --prefix inst >/dev/null
    test -x inst/bin/kelpo
    (cd build && cpack -G DEB >/dev/null)
    ls build/kelpo_*.deb build/libkelpo2_*.deb build/libkelpo-dev_*.deb
  )
  echo "the README's build, test, install and package commands work in that order on a fresh clone"
}

# The stages asked for (all by default), checked against the list.
names=()
for entry in "${stages[@]}"; do read -r name _ <<<"$entry"; names+=("$name"); done
chosen=("$@")
[ $# -eq 0 ] && chosen=("${names[@]}")
needed=("${common[@]}")
for want in "${chosen[@]}"; do
  found=
  for entry in "${stages[@]}"; do
    read -r -a words <<<"$entry"
    if [ "${words[0]}" = "$want" ]; then
      found=1
      needed+=("${words[@]:1}")
    fi
  done
  if [ -z "$found" ]; then
    echo "unknown stage '$want'; the stages are: ${names[*]}" >&2
    exit 2
  fi
done

install_packages "${needed[@]}"
for want in "${chosen[@]}"; do
  echo "== $want"
  "stage_$want"
done
echo "== passed: ${chosen[*]}"
