#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps
build=${TALVEX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DTALVEX_FUZZ=ON >/dev/null
cmake --build "$build"
jobs=$(nproc)
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
