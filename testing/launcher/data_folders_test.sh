#!/usr/bin/env bash
# ./run.sh's data folders on a fresh clone: every folder it makes is 0700 under the usual umask
# 022, so the program finds nothing to warn of; a folder the user made keeps its mode. run.sh
# runs unchanged in a clone of its own, with stand-ins for the package check, the build and the
# program, and with the services given, so that only its own steps run.
set -euo pipefail
run_sh=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
clone=$work/clone
mkdir -p "$clone/scripts" "$clone/build/desktop" "$work/bin"
cp "$run_sh" "$clone/run.sh"
stand_in() { printf '#!/bin/sh\n%s\n' "$2" > "$1"; chmod +x "$1"; }
stand_in "$clone/scripts/deps" 'exit 0'
stand_in "$clone/scripts/configure-main" 'exit 0'
stand_in "$work/bin/cmake" 'exit 0'
# The program notes the mode of the folder it was given.
stand_in "$clone/build/desktop/talvex-desktop" 'stat -c %a "$TALVEX_DATA_DIR" > "$TALVEX_DATA_DIR.seen"'
export PATH="$work/bin:$PATH" TALVEX_RELAY=http://127.0.0.1:9 TALVEX_ZERO_PEER=zero \
  TALVEX_NAME_PEER=name TALVEX_RELEASE_PEER=release
umask 022

failed=0
expect_mode() {
  local mode
  mode=$(stat -c %a "$1")
  if [ "$mode" != "$2" ]; then
    echo "FAIL: ${1#"$clone/"} is $mode, expected $2" >&2
    failed=1
  fi
}

"$clone/run.sh" >/dev/null
for folder in .data .data/services .data/services/clients .data/accounts .data/accounts/main; do
  expect_mode "$clone/$folder" 700
done
expect_seen() {
  local seen
  seen=$(cat "$clone/.data/accounts/$1.seen")
  [ "$seen" = "$2" ] || { echo "FAIL: the program was given $1's folder with mode $seen, expected $2" >&2; failed=1; }
}
expect_seen main 700

# A second account: its folder made private too, beside the first.
"$clone/run.sh" bob >/dev/null
expect_mode "$clone/.data/accounts/bob" 700

# One the user made, and a shared parent of their own: both left as they are.
mkdir -m 755 "$clone/.data/accounts/carol"
chmod 755 "$clone/.data"
"$clone/run.sh" carol >/dev/null
expect_mode "$clone/.data/accounts/carol" 755
expect_mode "$clone/.data" 755
expect_seen carol 755

[ "$failed" -eq 0 ] && echo "run.sh data folders: private when made, left as they are otherwise"
exit "$failed"
