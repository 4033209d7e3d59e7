#!/usr/bin/env bash
# Takes a picture of the viewer: varscope under a virtual X server, over the
# demo plant that plantsim drives on the demo installation (examples/demo),
# with a filter typed into the filter field; with --trends, also with the
# trend dock open on a few of the plant's analog values (varscope --plot),
# after half a minute of their history. Needs a build (run scripts/build.sh
# first) and xvfb, imagemagick and xdotool.
#
# The committed README pictures, docs/varscope.png and docs/varscope-trends.png,
# are replaced only when asked for with --update-docs; otherwise the picture
# goes where the caller says, or into a new temporary folder.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: scripts/screenshot.sh [--trends] [OUT.png]
       scripts/screenshot.sh [--trends] --update-docs
       scripts/screenshot.sh --help

Takes a picture of varscope over the demo plant, under a virtual X server.

  OUT.png        write the picture here (relative to the current folder);
                 without it, into a new temporary folder (the path is printed)
  --trends       with the trend dock open on SCREENSHOT_PLOT's variables,
                 pictured after SCREENSHOT_SECONDS of their history
  --update-docs  replace the README's picture, docs/varscope.png
                 (with --trends: docs/varscope-trends.png)
  --help         show this help

environment:
  BUILD_DIR           the build folder, relative to the project folder (default: build)
  SCREENSHOT_FILTER   the text typed into the filter field (default: mixer1|scale)
  SCREENSHOT_PLOT     with --trends, the variables plotted (default: two scales
                      and the mixer's current, a batch's cycle among them:
                      SCALE_CEMENT_KG,SCALE_WATER_KG,MIXER1_CURRENT_A)
  SCREENSHOT_SECONDS  with --trends, how long the plot records first (default: 50)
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
trends=0
while [ "$#" -gt 0 ]; do
  case "$1" in
    --help | -h) usage; exit 0 ;;
    --update-docs) update_docs=1 ;;
    --trends) trends=1 ;;
    --) shift
        for arg in "$@"; do [ -z "$out" ] || usage_error "one output path only"; out="$arg"; done
        break ;;
    -*) usage_error "unknown option '$1'" ;;
    *) [ -z "$out" ] || usage_error "one output path only"; out="$1" ;;
  esac
  shift
done
picture=varscope.png
[ "$trends" -eq 0 ] || picture=varscope-trends.png
if [ "$update_docs" -eq 1 ] && [ -n "$out" ]; then
  usage_error "--update-docs writes docs/$picture; give no path with it"
fi
seconds="${SCREENSHOT_SECONDS:-50}"
case "$seconds" in
  '' | *[!0-9]*) usage_error "SCREENSHOT_SECONDS must be a whole number of seconds, not '$seconds'" ;;
esac
if [ -n "$out" ] && { [ -d "$out" ] || [ "${out%/}" != "$out" ]; }; then
  usage_error "'$out' is a folder; give the file name of the picture"
fi
[ -z "$out" ] || out="$(realpath -m -- "$out")"  # the caller's folder, before the cd below

cd "$(dirname "$0")/.."
if [ "$trends" -eq 1 ]; then
  filter="${SCREENSHOT_FILTER:-mixer1|scale}"
  plot="${SCREENSHOT_PLOT:-SCALE_CEMENT_KG,SCALE_WATER_KG,MIXER1_CURRENT_A}"
else
  filter="${SCREENSHOT_FILTER:-mixer1|scale}"
  plot=""
  seconds=0
fi

for tool in xvfb-run import xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
build="${BUILD_DIR:-build}"
for program in "$build/varscope" "$build/sim/plantsim" "$build/sim/libsh.so"; do
  [ -e "$program" ] || { echo "screenshot: $program is missing (scripts/build.sh)" >&2; exit 1; }
done

if [ "$update_docs" -eq 1 ]; then
  out="$PWD/docs/$picture"
elif [ -z "$out" ]; then
  out="$(mktemp -d "${TMPDIR:-/tmp}/varscope-screenshot.XXXXXX")/$picture"
fi
mkdir -p "$(dirname "$out")"

export ORV_SHM_NAME="/orv_libsh_shot_$$"
export SHOT_OUT="$out" SHOT_FILTER="$filter" SHOT_BUILD="$(realpath "$build")" SHOT_TOP="$PWD"
export SHOT_PLOT="$plot" SHOT_SECONDS="$seconds"

# Inside the X session: simulator, window (with the trend dock when asked),
# filter, a few refreshes (or the trends' time), picture of the window's area
# of the screen.
xvfb-run -a -s "-screen 0 1280x800x24" bash -euo pipefail -c '
  shm_file="/dev/shm/${ORV_SHM_NAME#/}"
  "$SHOT_BUILD/sim/plantsim" --base-ini "$SHOT_TOP/examples/demo/set/base.ini" >/dev/null &
  sim=$!
  view=""
  trap "kill \$view \$sim 2>/dev/null || true; wait 2>/dev/null || true; rm -f \"$shm_file\"" EXIT
  for _ in $(seq 100); do [ -e "$shm_file" ] && break; sleep 0.05; done
  cd "$SHOT_TOP/examples/demo/bin"  # the installation around it gives the symbolic names
  plot_option=()
  [ -z "$SHOT_PLOT" ] || plot_option=(--plot "$SHOT_PLOT")
  LD_LIBRARY_PATH="$SHOT_BUILD/sim" "$SHOT_BUILD/varscope" "${plot_option[@]}" >/dev/null &
  view=$!
  window=$(xdotool search --sync --onlyvisible --name "^varscope v" | head -n 1)
  sleep 1
  # With the dock the window is taller too, so that the plot has room.
  [ -z "$SHOT_PLOT" ] || { xdotool windowsize "$window" 1260 760; sleep 1; }
  xdotool mousemove --window "$window" 200 20 click 1
  xdotool type --delay 40 "$SHOT_FILTER"
  sleep $((3 + SHOT_SECONDS))
  eval "$(xdotool getwindowgeometry --shell "$window")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$SHOT_OUT"
'
echo "screenshot: $out"
