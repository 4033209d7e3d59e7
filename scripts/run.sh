#!/usr/bin/env bash
# Quick start, first command: install what is needed, build, then run the
# viewer over the stand-in control system on the demo installation
# (examples/demo). plantsim drives a fresh item table with the registers that
# the demo's base.ini names, while varscope, started in the installation's
# working folder, shows them with their symbolic names from
# ../set/structure.hjson; closing the window stops the simulator, which
# removes its table.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY is set)." >&2
  echo "run: the build is done; on a machine without a screen use" >&2
  echo "run:   xvfb-run -s '-screen 0 1280x800x24' ./scripts/run.sh   or   ./scripts/screenshot.sh" >&2
  exit 1
fi

# A table of our own, so that nothing else running on this machine is touched.
export ORV_SHM_NAME="/orv_libsh_run_$$"
shm_file="/dev/shm/${ORV_SHM_NAME#/}"

sim_pid=""
view_pid=""
stop() {
  for pid in $view_pid $sim_pid; do
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  rm -f "$shm_file"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

./build/sim/plantsim --base-ini examples/demo/set/base.ini &
sim_pid=$!

# varscope opens the table plantsim makes, so wait until it is there.
for _ in $(seq 100); do
  [ -e "$shm_file" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "run: plantsim ended early" >&2; exit 1; }
  sleep 0.05
done
[ -e "$shm_file" ] || { echo "run: plantsim made no table within 5 s" >&2; exit 1; }

# In the background and waited for, so that a signal to this script is
# handled at once and ends the window as well.
top="$PWD"
(cd examples/demo/bin &&
  LD_LIBRARY_PATH="$top/build/sim${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" exec "$top/build/varscope" "$@") &
view_pid=$!
status=0
wait "$view_pid" || status=$?
view_pid=""
exit "$status"
