#!/usr/bin/env bash
# Quick start, first command: install what is needed, build, run the program.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec ./build/orvtool --help
