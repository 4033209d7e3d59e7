#!/usr/bin/env bash
# varscope, orvtool, the library and their tests as 64-bit Windows programs,
# cross-built with mingw-w64 and run under Wine, with the packages and a
# trial of the viewer from outside.
#
#   scripts/test-windows.sh [--deps-only]
#
# Dependencies come from Debian only: header-only ones (RapidJSON,
# msgpack-cxx, fmt and spdlog in their header-only modes) from the installed
# -dev packages; liblzma, GoogleTest, simdjson, date/tz, the IANA text
# database, Google Benchmark, Qt (qtbase, static) and Qwt cross-built from
# Debian's source packages (apt-get source) once into ORV_WINDOWS_CACHE
# (default ~/.cache/orv-windows-deps) and reused; --deps-only stops there.
# The build goes to build-win/ (ORV_WINDOWS_BUILD), the Wine prefix to
# build-win/wineprefix. After CTest's summary orvtool.exe is compared with the
# Linux orvtool (ORV_LINUX_ORVTOOL, default build/orvtool, when it exists) on
# the demo installation's files, the ZIP and the installer are made and
# installed (scripts/package-windows.sh), and varscope.exe is tried over
# plantsim.exe on a virtual screen (scripts/try-windows-viewer.sh). The exit
# status is non-zero when any of them fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

deps_only=0
case "${1:-}" in
  --deps-only) deps_only=1 ;;
  -h | --help)
    sed -n '2,20p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  "") ;;
  *)
    echo "test-windows: unknown argument $1 (see --help)" >&2
    exit 2
    ;;
esac

./scripts/install-deps.sh

cache=${ORV_WINDOWS_CACHE:-$HOME/.cache/orv-windows-deps}
build=${ORV_WINDOWS_BUILD:-$root/build-win}
jobs=${ORV_JOBS:-$(nproc 2>/dev/null || echo 2)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
prefix=$cache/prefix
src=$cache/src
mkdir -p "$prefix/include" "$prefix/lib/cmake" "$src"

export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompt in a fresh prefix

started=$(date +%s)
say() { echo "test-windows: $*"; }

# ---------------------------------------------------------------- sources

# apt-get source needs a deb-src line for the archive the machine uses; ours
# lives in a file of its own and nothing else is touched.
src_list=/etc/apt/sources.list.d/orv-windows-src.sources
fetch_source() {
  local package=$1
  if compgen -G "$src/$package-[0-9]*/" >/dev/null; then return; fi
  if [ ! -f "$src_list" ]; then
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    say "adding $src_list (deb-src for bookworm)"
    "${sudo[@]}" tee "$src_list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
    "${sudo[@]}" apt-get update -q
  fi
  quietly "$cache/build/$package-source.log" bash -c "cd '$src' && apt-get source -q '$package'"
}
source_dir() { compgen -G "$src/$1-[0-9]*/" | head -n 1 | sed 's:/$::'; }

# ---------------------------------------------------------------- dependencies

# A dependency's build output goes to its log; a failure shows the end of it.
quietly() {  # log file, command...
  local log=$1
  shift
  mkdir -p "$(dirname "$log")"
  if ! "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "test-windows: failed, see $log" >&2
    exit 1
  fi
}

cross_cmake() {  # source folder, build folder, options...
  local from=$1 to=$2
  shift 2
  rm -f "$to.log"
  quietly "$to.log" cmake -S "$from" -B "$to" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DORV_WINDOWS_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF "$@"
  quietly "$to.log" cmake --build "$to" -j "$jobs"
  quietly "$to.log" cmake --install "$to"
}

headers_only() {
  [ -f "$prefix/.headers" ] && return
  say "header-only dependencies from the installed Debian packages"
  for h in fmt spdlog rapidjson msgpack msgpack.hpp date; do
    rm -rf "${prefix:?}/include/$h"
    cp -r "/usr/include/$h" "$prefix/include/"
  done
  # Package files of our own: the Debian ones name the build machine's libraries.
  local d=$prefix/lib/cmake
  mkdir -p "$d/fmt" "$d/spdlog" "$d/RapidJSON" "$d/msgpack"
  cat >"$d/fmt/fmt-config.cmake" <<'EOF'
if(NOT TARGET fmt::fmt)
  add_library(fmt::fmt INTERFACE IMPORTED)
  set_target_properties(fmt::fmt PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS FMT_HEADER_ONLY)
endif()
EOF
  cat >"$d/spdlog/spdlog-config.cmake" <<'EOF'
include(CMakeFindDependencyMacro)
find_dependency(fmt)
if(NOT TARGET spdlog::spdlog)
  add_library(spdlog::spdlog INTERFACE IMPORTED)
  set_target_properties(spdlog::spdlog PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include"
    INTERFACE_COMPILE_DEFINITIONS "SPDLOG_HEADER_ONLY;SPDLOG_FMT_EXTERNAL"
    INTERFACE_LINK_LIBRARIES fmt::fmt)
endif()
EOF
  cat >"$d/RapidJSON/RapidJSONConfig.cmake" <<'EOF'
get_filename_component(RAPIDJSON_INCLUDE_DIRS "${CMAKE_CURRENT_LIST_DIR}/../../../include" ABSOLUTE)
set(RapidJSON_INCLUDE_DIRS ${RAPIDJSON_INCLUDE_DIRS})
EOF
  cat >"$d/msgpack/msgpack-config.cmake" <<'EOF'
if(NOT TARGET msgpackc-cxx)
  add_library(msgpackc-cxx INTERFACE IMPORTED)
  set_target_properties(msgpackc-cxx PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${CMAKE_CURRENT_LIST_DIR}/../../../include")
endif()
EOF
  touch "$prefix/.headers"
}

build_liblzma() {
  [ -f "$prefix/lib/liblzma.a" ] && return
  fetch_source xz-utils
  local s b
  s=$(source_dir xz-utils)
  b=$cache/build/xz
  say "liblzma from $(basename "$s")"
  rm -rf "$b" "$b.log" && mkdir -p "$b"
  quietly "$b.log" bash -c "cd '$b' && '$s/configure' --host=$triplet --prefix='$prefix' \
    --enable-static --disable-shared --disable-xz --disable-xzdec --disable-lzmadec \
    --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls \
    CC=$triplet-gcc-posix AR=$triplet-gcc-ar-posix RANLIB=$triplet-gcc-ranlib-posix &&
    make -j '$jobs' -C src/liblzma && make -C src/liblzma install"
}

build_googletest() {
  [ -f "$prefix/lib/libgtest.a" ] && return
  fetch_source googletest
  local s
  s=$(source_dir googletest)
  say "GoogleTest from $(basename "$s")"
  cross_cmake "$s" "$cache/build/googletest" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_simdjson() {
  [ -f "$prefix/lib/libsimdjson.a" ] && return
  fetch_source simdjson
  local s
  s=$(source_dir simdjson)
  say "simdjson from $(basename "$s")"
  cross_cmake "$s" "$cache/build/simdjson" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON
}

build_date_tz() {
  [ -f "$prefix/lib/libdate-tz.a" ] && return
  fetch_source howardhinnant-date
  local s
  s=$(source_dir howardhinnant-date)
  say "date/tz from $(basename "$s")"
  # The text database, from a folder the program names (set_install).
  cross_cmake "$s" "$cache/build/date" -DBUILD_TZ_LIB=ON -DMANUAL_TZ_DB=ON -DUSE_SYSTEM_TZ_DB=OFF
}

# Google Benchmark, for the viewer's benchmark under Wine.
build_benchmark() {
  [ -f "$prefix/lib/libbenchmark.a" ] && return
  fetch_source benchmark
  local s
  s=$(source_dir benchmark)
  say "Google Benchmark from $(basename "$s")"
  # Debian's source reads no version from git: it is the folder's.
  cross_cmake "$s" "$cache/build/benchmark" -DGIT_VERSION="${s##*/benchmark-}" \
    -DBENCHMARK_ENABLE_TESTING=OFF \
    -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF -DBENCHMARK_ENABLE_LTO=OFF
}

# The IANA text files, which date/tz reads on Windows, and the zone-name
# mapping file that it insists on there (the library names zones itself, so
# an empty mapping will do).
build_tzdata() {
  [ -f "$prefix/tzdata/windowsZones.xml" ] && ! grep -qE '^[[:space:]]+#' "$prefix/tzdata/africa" &&
    return
  fetch_source tzdata
  local s
  s=$(source_dir tzdata)
  say "IANA time-zone database from $(basename "$s")"
  rm -rf "$prefix/tzdata" && mkdir -p "$prefix/tzdata"
  for f in africa antarctica asia australasia backward etcetera europe northamerica \
    southamerica leapseconds version zone.tab zone1970.tab iso3166.tab; do
    # Indented comments (the fractional offsets of "#STDOFF") read as broken
    # continuation lines to date/tz, which complains of each on every load.
    [ -f "$s/$f" ] && sed -E '/^[[:space:]]+#/d' "$s/$f" >"$prefix/tzdata/$f"
  done
  cat >"$prefix/tzdata/windowsZones.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8" ?>
<supplementalData>
<windowsZones>
<mapTimezones otherVersion="none" typeVersion="none">
</mapTimezones>
</windowsZones>
</supplementalData>
EOF
}

# Qt 5 for Windows from Debian's qtbase source: static, release, and only what
# the viewer and its tests use (Core, Gui, Widgets, Test, the windows,
# offscreen and minimal platform plugins, the Windows styles; no printing).
# Debian's repacked source lacks the tablet SDK header, hence no tablet
# events; one Windows paint engine is enough, hence no Direct2D. Qt's
# configure wants the compilers under the plain triplet names: a folder of
# links puts the POSIX-threads ones there. Configure runs once per folder (a
# second configure rebuilds Core), so an interrupted build only resumes make.
# Optimised for size: smaller programs, and a cheaper build than the -O3
# that Qt would give Core and Gui.
qt_prefix=$prefix/qt5
mingw_bin=$cache/mingw-posix-bin
mingw_posix_path() {
  mkdir -p "$mingw_bin"
  local t
  for t in gcc g++ gcc-ar gcc-ranlib gcc-nm; do
    ln -sf "$(command -v "$triplet-$t-posix")" "$mingw_bin/$triplet-$t"
  done
  echo "$mingw_bin:$PATH"
}

build_qt() {
  [ -f "$qt_prefix/.complete" ] && return
  fetch_source qtbase-opensource-src
  local s b t0 c0
  s=$(source_dir qtbase-opensource-src)
  b=$cache/build/qtbase
  say "Qt for Windows from $(basename "$s") (static; some 45 minutes of processor time)"
  t0=$(date +%s)
  c0=$(cpu_seconds)
  mkdir -p "$b"
  if [ ! -f "$b/.configured" ]; then
    rm -rf "$b" "$b.log" && mkdir -p "$b"
    quietly "$b.log" env PATH="$(mingw_posix_path)" bash -c "cd '$b' && '$s/configure' \
      -prefix '$qt_prefix' -opensource -confirm-license \
      -xplatform win32-g++ -device-option CROSS_COMPILE=$triplet- \
      -static -release -optimize-size -nomake tests -nomake examples -make libs \
      -no-opengl -no-dbus -no-icu -no-openssl -no-direct2d \
      -qt-zlib -qt-libpng -qt-pcre -no-libjpeg -qt-freetype -qt-harfbuzz \
      -no-feature-network -no-feature-sql -no-feature-xml -no-feature-concurrent \
      -no-feature-tabletevent -no-feature-printer"
    touch "$b/.configured"
  fi
  quietly "$b.log" env PATH="$(mingw_posix_path)" make -C "$b" -j "$jobs"
  quietly "$b.log" env PATH="$(mingw_posix_path)" make -C "$b" install
  touch "$qt_prefix/.complete"
  rm -rf "$b"  # some 900 MB of objects; the installed prefix is all that is used
  say "Qt built in $(($(date +%s) - t0)) s, $(($(cpu_seconds) - c0)) s of processor time"
}

# Qwt from Debian's source, compiled by a small CMake project of ours
# (cmake/qwt): the plot classes only, no designer plugin, SVG or OpenGL.
build_qwt() {
  [ -f "$prefix/lib/libqwt.a" ] && return
  fetch_source qwt
  local s
  s=$(source_dir qwt)
  say "Qwt for Windows from $(basename "$s")"
  cross_cmake "$root/cmake/qwt" "$cache/build/qwt" -DQWT_SOURCE_DIR="$s" \
    -DCMAKE_PREFIX_PATH="$qt_prefix"
}

# Processor time of this script and its finished children, in seconds.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($14 + $15 + $16 + $17) / hz }' "/proc/$$/stat"
}

headers_only
build_liblzma
build_googletest
build_simdjson
build_date_tz
build_tzdata
build_benchmark
build_qt
build_qwt
deps_done=$(date +%s)
say "dependencies ready in $prefix ($((deps_done - started)) s)"
[ "$deps_only" -eq 1 ] && exit 0

# ---------------------------------------------------------------- the project

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DORV_WINDOWS_DEPS="$prefix" \
  -DCMAKE_BUILD_TYPE="${CMAKE_BUILD_TYPE:-RelWithDebInfo}" \
  -DORV_BUILD_VIEWER=ON -DORV_BUILD_BENCH=ON -DORV_INSTALL=ON \
  -DCMAKE_CXX_FLAGS="-DLZMA_API_STATIC" -DORV_TZDATA_DIR="$prefix/tzdata" >/dev/null
# A fresh prefix is made by the first program started in it.
wine cmd /c exit >/dev/null 2>&1 || true
cmake --build "$build" -j "$jobs"
built=$(date +%s)
say "built in $((built - deps_done)) s"

# ---------------------------------------------------------------- orvtool against Linux

# orvtool.exe must print what the Linux orvtool prints for the demo
# installation's files; the files it writes may differ only in CR LF.
compare_orvtool() {
  local linux=$1 out=$build/compare
  rm -rf "$out" && mkdir -p "$out/linux" "$out/windows"
  local side
  for side in linux windows; do
    printf '%s\n' '{"Mixer1": {"Volume": 2.5, "Mode": 1}, "AggregateSilo3": {"Rate": 4}}' \
      >"$out/$side/params.json"
  done
  local commands=(
    "ini dump ../set/base.ini" "ini dump ../set/settings.ini" "ini dump ../comm/batch.ini"
    "ini dump ../comm/placemnt.ini" "ini write ../set/base.ini" "ini write ../comm/batch.ini"
    "hjson ../set/structure.hjson" "signal-maps ../set/base.ini" "symbols"
    "batch read ../comm/batch.ini" "placements read ../comm/placemnt.ini"
    "placements read ../comm/placemnt.ini --base ../set/base.ini"
    "params write OUT/params.json OUT/parameters.ini" "params read OUT/parameters.ini"
    # The demo installation has no parameters file: the one just written.
    "structure build ../set/base.ini OUT/parameters.ini ../set/settings.ini"
    "structure build ../set/base.ini OUT/parameters.ini ../set/settings.ini --hjson"
  )
  local n=0 bad=0 c tool rc
  for c in "${commands[@]}"; do
    n=$((n + 1))
    for side in linux windows; do
      if [ "$side" = linux ]; then tool=("$linux"); else tool=(wine "$build/orvtool.exe"); fi
      rc=0
      # shellcheck disable=SC2086 # the words of the command
      (cd examples/demo/bin && "${tool[@]}" ${c//OUT/$out/$side} >"$out/$side/$n.out" \
        2>"$out/$side/$n.err") || rc=$?
      echo "exit status $rc" >>"$out/$side/$n.out"
    done
    if [ "$(tail -n 1 "$out/linux/$n.out")" != "exit status 0" ]; then
      echo "orvtool fails on Linux too: $c ($(cat "$out/linux/$n.err"))"
      bad=$((bad + 1))
      continue
    fi
    # "ini write" prints the file as the writer makes it: CR LF on Windows.
    if ! cmp -s "$out/linux/$n.out" "$out/windows/$n.out"; then
      if [[ $c == "ini write"* ]] && cmp -s "$out/linux/$n.out" <(tr -d '\r' <"$out/windows/$n.out"); then
        continue
      fi
      echo "orvtool differs: $c (outputs in $out/*/$n.out)"
      bad=$((bad + 1))
    fi
  done
  for f in parameters.ini; do
    if ! cmp -s "$out/linux/$f" <(tr -d '\r' <"$out/windows/$f") ||
      ! grep -q $'\r$' "$out/windows/$f"; then
      echo "orvtool differs: the written $f (in $out/*/)"
      bad=$((bad + 1))
    fi
  done
  if [ "$bad" -eq 0 ]; then
    say "orvtool.exe agrees with $linux on $n commands over examples/demo"
  else
    say "orvtool.exe: $bad differences from $linux"
  fi
  return "$bad"
}

# One Wine server for the whole run: left to itself it exits a few seconds
# after its last program, and a test started in that moment loses its
# connection ("recvmsg: Connection reset by peer").
# A server left from the build's start is not persistent: end it first. Then
# the prefix's own services are started once, before the tests.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
wineserver -p
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wine cmd /c exit >/dev/null 2>&1 || true

status=0
if ! ctest --test-dir "$build" -j "$jobs" --output-on-failure --timeout 120; then
  # Wine now and then fails to start a program at all (no output, gone in a
  # hundredth of a second). Failed tests run once more, one at a time; only
  # a test that fails again fails the stage, and the ones that passed the
  # second time are named.
  failed=$(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')
  if ctest --test-dir "$build" --rerun-failed --output-on-failure --timeout 120; then
    say "failed under Wine, then passed when run again alone: $failed"
  else
    status=1
  fi
fi

linux_tool=${ORV_LINUX_ORVTOOL:-$root/build/orvtool}
if [ -x "$linux_tool" ]; then
  compare_orvtool "$linux_tool" || status=1
else
  say "no Linux orvtool at $linux_tool (scripts/build.sh makes it): the comparison is skipped"
fi
# plantsim.exe as scripts use it: started, seen by orvtool.exe, ended by SIGINT.
tests/sim/plantsim-wine.sh "$build" || status=1
# What a Windows user installs: the ZIP and the installer, tried under Wine.
./scripts/package-windows.sh "$build" || status=1
# The viewer as a user meets it, over plantsim.exe, on a virtual screen.
ORV_WINDOWS_BUILD=$build ./scripts/try-windows-viewer.sh || status=1
say "finished in $(($(date +%s) - started)) s"
exit "$status"
