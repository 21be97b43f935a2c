#!/usr/bin/env bash
# Builds Talvex and starts it.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps
build=${TALVEX_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja >/dev/null
cmake --build "$build"
if [ ! -x "$build/desktop/talvex-desktop" ]; then
  echo "talvex-desktop is not built yet: nothing to start."
  exit 0
fi
exec "$build/desktop/talvex-desktop" "$@"
