#!/usr/bin/env bash
# plantsim.exe under Wine as a script uses it: started in the background on
# the demo installation, it shows orvtool.exe a live plant; a second one
# cannot take its table; SIGINT to its Wine process ends it with its last
# line and status 0, and the table goes with it.
#
#   tests/sim/plantsim-wine.sh [BUILD]
#
# BUILD is a Windows build with plantsim and orvtool (default build-win);
# Wine's prefix is WINEPREFIX, else BUILD/wineprefix. The exit status is
# non-zero when a check fails.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$(pwd)
build=$(cd "${1:-build-win}" && pwd)
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
# A table of our own, so that a running plant of the same prefix is left alone.
export ORV_SHM_NAME=/orv_wine_check_$$

plantsim=$build/sim/plantsim.exe
lib=$build/sim/libsh64.dll
for f in "$plantsim" "$lib" "$build/orvtool.exe"; do
  [ -f "$f" ] || { echo "plantsim-wine: $f is missing; build it first" >&2; exit 2; }
done
out=$(mktemp -d)
sim=""
trap 'if [ -n "$sim" ]; then kill -INT "$sim" 2>/dev/null || true; fi; rm -rf "$out"' EXIT

failures=0
check() {  # description, command...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
# Polls a command for up to N seconds.
wait_for() {  # seconds, command...
  local until=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$until" ] || return 1
    sleep 0.1
  done
}
snapshot() {  # file: the table's values, then the symbolic names
  (cd "$root/examples/demo/bin" &&
    timeout 60 wine "$build/orvtool.exe" shm snapshot --libsh "$lib" --names >"$1" 2>&1)
}
value() {  # file, line, name
  sed -n "$2p" "$1" | grep -o "\"$3\": [^,}]*" | sed 's/^[^:]*: //'
}
running() { kill -0 "$sim" 2>/dev/null; }

# ------------------------------------------------------------ the command line

timeout 120 wine "$plantsim" --help >"$out/help" 2>&1 || true
check "--help tells how it ends on Windows" grep -q "Ctrl+C, Ctrl+Break or closing" "$out/help"
status=0
timeout 60 wine "$plantsim" --once >"$out/once" 2>&1 || status=$?
check "--once is a usage error on Windows (status $status)" \
  bash -c "[ $status -eq 2 ] && grep -q 'cannot leave a table on Windows' '$out/once'"

# ------------------------------------------------------------ a running plant

wine "$plantsim" --base-ini examples/demo/set/base.ini --rate 20 >"$out/plantsim.log" 2>&1 &
sim=$!
# The line comes once Ctrl+C is handled: a SIGINT before it can be lost in
# Wine's start.
if ! wait_for 120 grep -q "steps per second" "$out/plantsim.log"; then
  echo "plantsim-wine: plantsim.exe did not start: $(cat "$out/plantsim.log")" >&2
  exit 1
fi

snapshot "$out/first"
sleep 1
snapshot "$out/second"
first=$(value "$out/first" 1 PLANT_HEARTBEAT)
second=$(value "$out/second" 1 PLANT_HEARTBEAT)
check "orvtool.exe sees the plant run (heartbeat $first, then $second)" \
  bash -c "[ -n '$first' ] && [ -n '$second' ] && [ '$first' != '$second' ]"
check "the registers have their symbolic names" \
  bash -c "[ '$(value "$out/first" 2 IORSH_AI_01)' = '\"AggregateScale1.sig\"' ]"

status=0
timeout 60 wine "$plantsim" --variables 5 >"$out/second-plantsim" 2>&1 || status=$?
check "a second plantsim.exe cannot replace the held table (status $status)" \
  bash -c "[ $status -eq 1 ] && grep -q 'cannot replace a table that another process holds' \
    '$out/second-plantsim'"
check "the first one still runs" running

# ------------------------------------------------------------ a clean end

kill -INT "$sim"
if wait_for 30 bash -c "! kill -0 $sim 2>/dev/null"; then
  status=0
  wait "$sim" || status=$?
  sim=""
  check "SIGINT ends it with status 0 (status $status)" [ "$status" -eq 0 ]
  check "its last line says the table is gone" grep -q "removed after [1-9][0-9]* steps" \
    "$out/plantsim.log"
  status=0
  snapshot "$out/after" || status=$?
  check "no table is left (orvtool.exe status $status)" \
    bash -c "[ $status -ne 0 ] && grep -q 'no control system is running' '$out/after'"
else
  check "SIGINT ends it within 30 s" false
fi

if [ "$failures" -ne 0 ]; then
  echo "plantsim-wine: $failures checks failed; plantsim.exe said:" >&2
  cat "$out/plantsim.log" >&2
  exit 1
fi
echo "plantsim-wine: all checks passed"
