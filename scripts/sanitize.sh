#!/usr/bin/env bash
# Builds the project with sanitizers and runs its test suite under them.
#   scripts/sanitize.sh address   address + undefined behaviour, every test (build-asan/)
#   scripts/sanitize.sh address --library
#                                 the same without the viewer and its tests (CI's run: the
#                                 Windows stage's Qt build leaves it no time for them)
#   scripts/sanitize.sh thread    thread sanitizer, the library's tests with the store and
#                                 the simulator writing concurrently (build-tsan/); the
#                                 viewer is left out, as Qt itself is not built for it
# Any report fails the test that made it; the script exits non-zero then.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; }
case "${1:-}" in
  address) dir=build-asan; flags=(-DORV_SANITIZE=address,undefined -DORV_BUILD_BENCH=OFF -DORV_BUILD_VIEWER=ON) ;;
  thread) dir=build-tsan; flags=(-DORV_SANITIZE=thread -DORV_BUILD_VIEWER=OFF -DORV_BUILD_BENCH=OFF) ;;
  -h | --help) usage; exit 0 ;;
  *) usage >&2; exit 2 ;;
esac

case "${2:-}" in
  --library) flags+=(-DORV_BUILD_VIEWER=OFF) ;;
  "") ;;
  *) usage >&2; exit 2 ;;
esac

jobs=$(nproc 2>/dev/null || echo 2)

# Reports end the process with a failure; leaks of the toolkit's own start-up
# are not ours to fix. Set before the build too: listing a test program's
# cases (CTest's discovery) runs it.
export ASAN_OPTIONS="abort_on_error=0:detect_leaks=1:halt_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export TSAN_OPTIONS="halt_on_error=1:exitcode=66${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}"
cmake --build "$dir" -j "$jobs"

ctest --test-dir "$dir" --output-on-failure -j "$jobs"
