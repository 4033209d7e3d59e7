#!/usr/bin/env bash
# Takes the README's picture of the viewer, docs/varscope.png (or the path
# given): varscope under a virtual X server, over the demo plant that plantsim
# drives on the demo installation (examples/demo), with a filter typed into
# the filter field. Needs a build (run
# scripts/build.sh first; BUILD_DIR names another build folder) and xvfb,
# imagemagick and xdotool.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/varscope.png}"
filter="${SCREENSHOT_FILTER:-mixer1|scale}"

for tool in xvfb-run import xdotool; do
  command -v "$tool" >/dev/null || { echo "screenshot: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done
build="${BUILD_DIR:-build}"
for program in "$build/varscope" "$build/sim/plantsim" "$build/sim/libsh.so"; do
  [ -e "$program" ] || { echo "screenshot: $program is missing (scripts/build.sh)" >&2; exit 1; }
done
mkdir -p "$(dirname "$out")"

export ORV_SHM_NAME="/orv_libsh_shot_$$"
export SHOT_OUT="$(realpath -m "$out")" SHOT_FILTER="$filter" SHOT_BUILD="$(realpath "$build")" SHOT_TOP="$PWD"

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
