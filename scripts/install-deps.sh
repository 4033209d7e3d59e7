#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test, benchmark and
# run the viewer. Safe to run again: apt-get skips what is already there.
set -euo pipefail

PACKAGES=(
  build-essential g++ cmake make pkg-config dpkg-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  qtbase5-dev qtbase5-dev-tools
  libspdlog-dev libfmt-dev
  rapidjson-dev libsimdjson-dev libmsgpack-cxx-dev
  liblzma-dev xz-utils
  python3-msgpack  # bench_streams compares orvtool with Python's msgpack.Unpacker
  libhowardhinnant-date-dev tzdata
  libqwt-qt5-dev libqt5svg5-dev libqt5opengl5-dev
  xvfb xauth imagemagick xdotool unzip librsvg2-bin fonts-wine
  clang-format clang libclang-rt-14-dev
  g++-mingw-w64-x86-64-posix wine wine64 nsis
)

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=(sudo); else
    echo "install-deps: run as root or install sudo" >&2; exit 1
  fi
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -q
"${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
