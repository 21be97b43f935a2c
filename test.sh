#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test, then builds a second tree
# with clang, AddressSanitizer and UndefinedBehaviorSanitizer: the unit tests of the layers up
# to the controller run there once more, and each decoder's fuzz target for a few seconds. A
# third tree, with ThreadSanitizer, runs the p2p, net and app suites once more.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/deps
build=${TALVEX_BUILD_DIR:-build}
jobs=$(nproc)

# The main tree has the settings ./run.sh builds with (scripts/configure-main says why). The
# sanitizer tree keeps line tables for its reports (CMakeLists.txt); it too compiles the files
# of each target in units of several files, test code with less optimisation than the code
# under test, and lld links.
./scripts/configure-main "$build" >/dev/null
cmake --build "$build"
# Each file compiled in a unit compiles alone too, as the developer build compiles it.
./scripts/compile-alone "$build" "$jobs"
CC=clang CXX=clang++ cmake -S . -B "$build-fuzz" -G Ninja -DTALVEX_FUZZ_BUILD=ON \
  -DTALVEX_TEST_OPTIMIZATION=-O0 -DTALVEX_TEST_UNITY_BUILD=ON -DTALVEX_LIBRARY_UNITY_BUILD=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld >/dev/null
cmake --build "$build-fuzz"

# Runs a tree's suites. CTest's log of a failed run (every test's output) is kept beside the
# tree, named by the time the run ended: a failure that a rerun does not bring back can still
# be named.
suites() {
  local tree=$1
  shift
  ctest --test-dir "$tree" --output-on-failure -j "$jobs" "$@" && return 0
  local kept
  kept="$tree-failed-$(date -u +%Y%m%dT%H%M%SZ).log"
  cp "$tree/Testing/Temporary/LastTest.log" "$kept" && echo "The log of the failed run is in $kept" >&2
  return 1
}

status=0
# The long label (tests at the program's full time, tens of minutes) runs only when asked for:
# `ctest --test-dir build -L long`.
suites "$build" -LE long "$@" || status=1
suites "$build-fuzz" || status=1

# The third tree, with clang and ThreadSanitizer: a report fails its suite. Its canary, a test
# with a race on purpose that passes on the tool's report, runs only when asked for:
# `ctest --test-dir build-tsan -L tsan_canary`.
CC=clang CXX=clang++ cmake -S . -B "$build-tsan" -G Ninja -DTALVEX_TSAN_BUILD=ON \
  -DTALVEX_TEST_OPTIMIZATION=-O0 -DTALVEX_TEST_UNITY_BUILD=ON -DTALVEX_LIBRARY_UNITY_BUILD=ON \
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld >/dev/null
cmake --build "$build-tsan"
suites "$build-tsan" -LE tsan_canary || status=1
exit $status
