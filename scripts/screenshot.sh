#!/usr/bin/env bash
# Takes a picture of the viewer: varscope under a virtual X server, over the
# demo plant that plantsim drives on the demo installation (examples/demo),
# with a filter typed into the filter field. Needs a build (run
# scripts/build.sh first) and xvfb, imagemagick and xdotool.
#
# The committed README picture, docs/varscope.png, is replaced only when asked
# for with --update-docs; otherwise the picture goes where the caller says, or
# into a new temporary folder.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/screenshot.sh [OUT.png]
       scripts/screenshot.sh --update-docs
       scripts/screenshot.sh --help

Takes a picture of varscope over the demo plant, under a virtual X server.

  OUT.png        write the picture here (relative to the current folder);
                 without it, into a new temporary folder (the path is printed)
  --update-docs  replace the README's picture, docs/varscope.png
  --help         show this help

environment:
  BUILD_DIR          the build folder, relative to the project folder (default: build)
  SCREENSHOT_FILTER  the text typed into the filter field (default: mixer1|scale)
EOF
}

usage_error() {
  echo "screenshot: $1" >&2
  usage >&2
  exit 2
}

# Everything is checked before anything is made.
out=""
update_docs=0
while [ "$#" -gt 0 ]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --update-docs) update_docs=1 ;;
    --) shift
        for arg in "$@"; do [ -z "$out" ] || usage_error "one output path only"; out="$arg"; done
        break ;;
    -*) usage_error "unknown option '$1'" ;;
    *) [ -z "$out" ] || usage_error "one output path only"; out="$1" ;;
  esac
  shift
done
if [ "$update_docs" -eq 1 ] && [ -n "$out" ]; then
  usage_error "--update-docs writes docs/varscope.png; give no path with it"
fi
if [ -n "$out" ] && { [ -d "$out" ] || [ "${out%/}" != "$out" ]; }; then
  usage_error "'$out' is a folder; give the file name of the picture"
fi
[ -z "$out" ] || out="$(realpath -m -- "$out")"  # the caller's folder, before the cd below

cd "$(dirname "$0")/.."
filter="${SCREENSHOT_FILTER:-mixer1|scale}"

for tool in xvfb-run import xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
build="${BUILD_DIR:-build}"
for program in "$build/varscope" "$build/sim/plantsim" "$build/sim/libsh.so"; do
  [ -e "$program" ] || { echo "screenshot: $program is missing (scripts/build.sh)" >&2; exit 1; }
done

if [ "$update_docs" -eq 1 ]; then
  out="$PWD/docs/varscope.png"
elif [ -z "$out" ]; then
  out="$(mktemp -d "${TMPDIR:-/tmp}/varscope-screenshot.XXXXXX")/varscope.png"
fi
mkdir -p "$(dirname "$out")"

export ORV_SHM_NAME="/orv_libsh_shot_$$"
export SHOT_OUT="$out" SHOT_FILTER="$filter" SHOT_BUILD="$(realpath "$build")" SHOT_TOP="$PWD"

# Inside the X session: simulator, window, filter, a few refreshes, picture of
# the window's area of the screen.
xvfb-run -a -s "-screen 0 1280x800x24" bash -euo pipefail -c '
  shm_file="/dev/shm/${ORV_SHM_NAME#/}"
  "$SHOT_BUILD/sim/plantsim" --base-ini "$SHOT_TOP/examples/demo/set/base.ini" >/dev/null &
  sim=$!
  view=""
  trap "kill \$view \$sim 2>/dev/null || true; wait 2>/dev/null || true; rm -f \"$shm_file\"" EXIT
  for _ in $(seq 100); do [ -e "$shm_file" ] && break; sleep 0.05; done
  cd "$SHOT_TOP/examples/demo/bin"  # the installation around it gives the symbolic names
  LD_LIBRARY_PATH="$SHOT_BUILD/sim" "$SHOT_BUILD/varscope" >/dev/null &
  view=$!
  window=$(xdotool search --sync --onlyvisible --name "^varscope v" | head -n 1)
  sleep 1
  xdotool mousemove --window "$window" 200 20 click 1
  xdotool type --delay 40 "$SHOT_FILTER"
  sleep 3
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOT_OUT"
'
echo "screenshot: $out"
