#!/usr/bin/env bash
# Tries the Windows viewer as a user would, from outside, under Wine on a
# virtual X screen: plantsim.exe drives the demo plant, varscope.exe is
# started in the demo installation's working folder, and xdotool types and
# clicks into its window:
#
#   1. the window shows the variables with their symbolic names;
#   2. a filter narrows the list (a snapshot, File > Save snapshot, holds
#      exactly the listed variables);
#   3. an edited value reaches the plant (read back with orvtool.exe shm
#      snapshot);
#   4. a refused edit is reported (standard output and the status bar);
#   5. P plots the current variable in the trend dock (its first curve's
#      colour appears on the screen);
#   6. closing the window (Alt+F4) ends varscope.exe with status 0, and
#      plantsim.exe then ends cleanly.
#
#   scripts/try-windows-viewer.sh [--update-docs]
#
# Needs scripts/test-windows.sh's build (ORV_WINDOWS_BUILD, default
# build-win/) and xvfb, xdotool, imagemagick and wine; its Wine prefix is
# <build>/wineprefix-trial. Pictures and logs go to <build>/trial/;
# --update-docs also puts the last picture, the window, at
# docs/varscope-windows.png. The exit status is non-zero when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

update_docs=0
case "${1:-}" in
  --update-docs) update_docs=1 ;;
  -h | --help)
    sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'
    exit 0
    ;;
  "") ;;
  *)
    echo "try-windows-viewer: unknown argument $1 (see --help)" >&2
    exit 2
    ;;
esac

build=${ORV_WINDOWS_BUILD:-$root/build-win}
for f in varscope.exe orvtool.exe sim/plantsim.exe sim/libsh64.dll; do
  [ -f "$build/$f" ] || {
    echo "try-windows-viewer: $build/$f is missing (scripts/test-windows.sh builds it)" >&2
    exit 1
  }
done
for tool in xvfb-run xdotool import convert wine; do
  command -v "$tool" >/dev/null || {
    echo "try-windows-viewer: $tool is missing (scripts/install-deps.sh)" >&2
    exit 1
  }
done

out=$build/trial
rm -rf "$out" && mkdir -p "$out"
# A prefix of its own: Wine draws the windows of all programs of a prefix
# through one desktop process, which a session started without a display
# (the tests') would already have set up without one.
export WINEPREFIX=$build/wineprefix-trial
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export TRIAL_BUILD=$build TRIAL_OUT=$out TRIAL_TOP=$root
export ORV_SHM_NAME="/orv_trial_$$"

status=0
xvfb-run -a -s "-screen 0 1280x800x24" bash -euo pipefail -c '
  say() { echo "try-windows-viewer: $*"; }
  fail() { echo "try-windows-viewer: FAILED: $*" >&2; exit 1; }
  # Waits up to $1 seconds for the command after it to succeed.
  wait_for() {
    local seconds=$1; shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
      [ "$SECONDS" -lt "$deadline" ] || return 1
      sleep 0.5
    done
  }
  shot() { import -window root "$TRIAL_OUT/$1.png"; }
  # Pixels of exactly this colour on the screen.
  colour_pixels() {
    convert "$1" -fill black +opaque "$2" -fill white -opaque "$2" -format "%[fx:round(mean*w*h)]" info:
  }
  lib=$(winepath -w "$TRIAL_BUILD/sim/libsh64.dll")
  # The values of the variables that a filter lists, as orvtool.exe reads them.
  snapshot() {
    (cd "$TRIAL_TOP/examples/demo/bin" &&
      timeout 60 wine "$TRIAL_BUILD/orvtool.exe" shm snapshot --libsh "$lib" --filter "$1")
  }

  # The Wine server for the whole trial, with the prefix made before the clock runs.
  wineserver -p 60 || true
  timeout 120 wine cmd /c exit >/dev/null 2>&1 || true

  cd "$TRIAL_TOP"
  wine "$TRIAL_BUILD/sim/plantsim.exe" --base-ini examples/demo/set/base.ini \
    >"$TRIAL_OUT/plantsim.log" 2>&1 &
  sim=$!
  view=""
  trap "kill \$view \$sim 2>/dev/null || true" EXIT
  wait_for 60 grep -q "steps per second" "$TRIAL_OUT/plantsim.log" ||
    fail "plantsim.exe did not start: $(cat "$TRIAL_OUT/plantsim.log")"
  say "plantsim.exe: $(head -n 1 "$TRIAL_OUT/plantsim.log")"

  cd "$TRIAL_TOP/examples/demo/bin"  # the installation around it gives the symbolic names
  wine "$TRIAL_BUILD/varscope.exe" --libsh "$lib" >"$TRIAL_OUT/varscope.log" 2>&1 &
  view=$!
  # Searched again and again: a window that Wine makes and drops meanwhile
  # ends a single search with an X error.
  window=""
  for _ in $(seq 180); do
    window=$(xdotool search --onlyvisible --name "^varscope v" 2>/dev/null | head -n 1) || true
    [ -n "$window" ] && break
    sleep 0.5
  done
  [ -n "$window" ] || fail "no varscope window: $(cat "$TRIAL_OUT/varscope.log")"
  sleep 2
  eval "$(xdotool getwindowgeometry --shell "$window")"
  say "window $window at ${X},${Y}, ${WIDTH}x${HEIGHT}"
  shot 1-started

  # 1. Names and symbolic names: the window lists the plant; orvtool.exe
  # sees the same table with the installation'"'"'s names.
  names=$(cd "$TRIAL_TOP/examples/demo/bin" && timeout 60 wine "$TRIAL_BUILD/orvtool.exe" \
    shm snapshot --libsh "$lib" --names --filter mixer1_current)
  echo "$names" | grep -q "MIXER1_CURRENT_A" || fail "orvtool.exe does not see the plant: $names"

  # 2. The filter: the window takes the keyboard with a click on its menu
  # bar'"'"'s empty end, Ctrl+F goes to the filter field.
  xdotool mousemove "$((X + WIDTH - 20))" "$((Y + 8))" click 1
  sleep 0.5
  xdotool key ctrl+f
  xdotool type --delay 60 "mix_time_s"
  sleep 1
  shot 2-filtered
  snap=$(winepath -w "$TRIAL_OUT/listed.jsons")
  xdotool key ctrl+s
  sleep 3
  xdotool key End shift+Home  # the dialog offers a name of its own
  xdotool type --delay 30 "$snap"
  xdotool key Return
  wait_for 20 test -s "$TRIAL_OUT/listed.jsons" || { shot 2-dialog; fail "no snapshot written"; }
  listed=$(tr -d "\r" <"$TRIAL_OUT/listed.jsons")
  case "$listed" in
    "{\"t\": "*", \"MIXER1_MIX_TIME_S\": "*"}") say "the filter lists only MIXER1_MIX_TIME_S" ;;
    *) fail "the snapshot of the filtered list holds: $listed" ;;
  esac

  # 3. An edit: into the table, to the value column, F2, the new value.
  xdotool key Tab Right F2
  sleep 0.5
  xdotool key ctrl+a
  xdotool type --delay 60 "45"
  xdotool key Return
  holds_45() { snapshot mix_time_s | grep -q "\"MIXER1_MIX_TIME_S\": 45}"; }
  wait_for 10 holds_45 || fail "the edit did not reach the plant: $(snapshot mix_time_s)"
  say "the edit reached the plant: $(snapshot mix_time_s)"

  # 4. A refused edit: text into an integer.
  xdotool key F2
  sleep 0.5
  xdotool key ctrl+a
  xdotool type --delay 60 "abc"
  xdotool key Return
  wait_for 10 grep -q "conversion of abc to int failed" "$TRIAL_OUT/varscope.log" ||
    fail "the refused edit was not reported: $(cat "$TRIAL_OUT/varscope.log")"
  sleep 0.5
  shot 4-refused
  holds_45 || fail "the refused edit changed the plant"
  say "the refused edit is reported: conversion of abc to int failed"

  # 5. The trend dock: the mixer'"'"'s current, then the scales and the mixer listed.
  before=$(colour_pixels "$TRIAL_OUT/4-refused.png" "#1f77b4")
  xdotool key ctrl+f
  xdotool type --delay 60 "mixer1_current"
  sleep 1
  xdotool key Tab p
  sleep 1
  xdotool key ctrl+f
  xdotool type --delay 60 "mixer1|scale"
  # The dock widens the window past the screen: back onto it, with room for the plot.
  xdotool windowmove "$window" 0 0 windowsize "$window" 1270 790
  sleep 15
  shot 5-trends
  eval "$(xdotool getwindowgeometry --shell "$window")"
  convert "$TRIAL_OUT/5-trends.png" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
    "$TRIAL_OUT/varscope-windows.png"
  after=$(colour_pixels "$TRIAL_OUT/5-trends.png" "#1f77b4")
  [ "$after" -gt $((before + 20)) ] ||
    fail "no curve in the trend dock (pixels of its colour: $before before, $after after)"
  say "the trend dock plots MIXER1_CURRENT_A ($after pixels of its colour)"

  # 6. Closing the window as a user does; then the plant is stopped.
  xdotool key alt+F4
  code=0
  wait_for 30 bash -c "! kill -0 $view 2>/dev/null" || fail "varscope.exe did not end on Alt+F4"
  wait "$view" || code=$?
  view=""
  [ "$code" -eq 0 ] || fail "varscope.exe ended with status $code: $(cat "$TRIAL_OUT/varscope.log")"
  say "closing the window ended varscope.exe with status 0"
  kill -INT "$sim"
  code=0
  wait_for 30 bash -c "! kill -0 $sim 2>/dev/null" || fail "plantsim.exe did not stop"
  wait "$sim" || code=$?
  sim=""
  grep -q "removed after" "$TRIAL_OUT/plantsim.log" && [ "$code" -eq 0 ] ||
    fail "plantsim.exe did not end cleanly (status $code): $(cat "$TRIAL_OUT/plantsim.log")"
  say "plantsim.exe ended cleanly: $(tail -n 1 "$TRIAL_OUT/plantsim.log")"
' || status=$?

if [ "$status" -eq 0 ] && [ "$update_docs" -eq 1 ]; then
  cp "$out/varscope-windows.png" docs/varscope-windows.png
  echo "try-windows-viewer: docs/varscope-windows.png updated"
fi
[ "$status" -eq 0 ] && echo "try-windows-viewer: passed (pictures and logs in $out)"
exit "$status"
