#!/usr/bin/env bash
# Builds Talvex and starts it against local services on loopback: a relay, the directory
# ("zero peer"), the username registry and a release peer that has no release to offer, so
# that "Check now" is asked and answered. `./run.sh` starts the first account, `./run.sh bob`
# a second one against the same services, so one person can chat between two windows. The
# services stop when the last window's program ends. Set TALVEX_RELAY, TALVEX_ZERO_PEER,
# TALVEX_NAME_PEER and TALVEX_RELEASE_PEER to use other services instead.
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
./scripts/deps
build=${TALVEX_BUILD_DIR:-build}
# The tree ./test.sh builds on, configured as it configures it; only what is started here is
# built, not the tests.
./scripts/configure-main "$build" --if-changed >/dev/null
cmake --build "$build" --target talvex-desktop talvex-relay talvex-zero-peer talvex-name-peer talvex-release-peer

desktop="$build/desktop/talvex-desktop"

account=main
if [ $# -gt 0 ] && [[ "$1" != *://* ]]; then
  account=$1
  shift
fi
case "$account" in
  *[!A-Za-z0-9_-]*|"") echo "run.sh: an account name is letters, digits, '-' and '_'" >&2; exit 2 ;;
esac

data="$top/.data"
services="$data/services"
# Made private: under the usual umask they would let others in, and the program says so at each
# start. A folder the user made is left as it is (the program's log says what it found).
(umask 077 && mkdir -p "$services/clients" "$data/accounts/$account")

alive() { [ -n "${1:-}" ] && kill -0 "$1" 2>/dev/null; }
pid_of() { cat "$services/$1.pid" 2>/dev/null || true; }

# Services get no copy of the lock descriptor (9), or they would hold the lock for good.
# A 32-byte secret key, kept so the services keep their ids across runs.
service_key() {
  local file="$services/$1.key"
  [ -s "$file" ] || { od -An -tx1 -N32 /dev/urandom | tr -d ' \n' > "$file"; chmod 600 "$file"; }
  echo "$file"
}

start_relay() {
  rm -f "$services/relay.port"
  setsid "$build/p2p/relay/talvex-relay" --listen 127.0.0.1:0 --port-file "$services/relay.port" \
    --log-level warn >>"$services/relay.log" 2>&1 9>&- &
  echo $! > "$services/relay.pid"
  for _ in $(seq 100); do [ -s "$services/relay.port" ] && break; sleep 0.05; done
  [ -s "$services/relay.port" ] || { echo "run.sh: the relay did not start; see $services/relay.log" >&2; exit 1; }
}

# Starts a service peer (its program and options after the name); await_peer records its
# endpoint id from its first line of output.
spawn_peer() {
  local name=$1 program=$2
  shift 2
  rm -f "$services/$name.id"
  setsid "$build/testing/$program" --key-file "$(service_key "$name")" --listen 127.0.0.1:0 \
    --relay "$relay_url" "$@" >"$services/$name.out" 2>>"$services/$name.log" 9>&- &
  echo $! > "$services/$name.pid"
}

await_peer() {
  local name=$1
  for _ in $(seq 100); do
    if [ -s "$services/$name.out" ] && read -r _ id _ < "$services/$name.out" && [ -n "${id:-}" ]; then
      echo "$id" > "$services/$name.id"
      return
    fi
    sleep 0.05
  done
  echo "run.sh: the $name peer did not start; see $services/$name.log" >&2
  exit 1
}

stop_services_if_unused() {
  exec 9>"$services/lock"
  flock 9
  rm -f "$services/clients/$$"
  for client in "$services"/clients/*; do
    [ -e "$client" ] || continue
    alive "$(basename "$client")" || rm -f "$client"
  done
  if [ -z "$(ls -A "$services/clients")" ]; then
    for s in relay zero name release; do
      alive "$(pid_of $s)" && kill "$(pid_of $s)" 2>/dev/null || true
      rm -f "$services/$s.pid"
    done
  fi
  flock -u 9
}

(
  flock 9
  if [ -z "${TALVEX_RELAY:-}" ]; then
    alive "$(pid_of relay)" || start_relay
    relay_url="http://127.0.0.1:$(cat "$services/relay.port")"
    echo "$relay_url" > "$services/relay.url"
  else
    relay_url=$TALVEX_RELAY
  fi
  # The peers start at once; then each is waited for.
  started=()
  if [ -z "${TALVEX_ZERO_PEER:-}" ] && ! alive "$(pid_of zero)"; then
    spawn_peer zero peers/talvex-zero-peer
    started+=(zero)
  fi
  if [ -z "${TALVEX_NAME_PEER:-}" ] && ! alive "$(pid_of name)"; then
    spawn_peer name peers/talvex-name-peer
    started+=(name)
  fi
  # It signs nothing: the program trusts only the real release keys, so a check finds that
  # nothing newer exists instead of a release it must refuse.
  if [ -z "${TALVEX_RELEASE_PEER:-}" ] && ! alive "$(pid_of release)"; then
    spawn_peer release release_peer/talvex-release-peer --no-release
    started+=(release)
  fi
  for name in "${started[@]}"; do await_peer "$name"; done
  touch "$services/clients/$$"
) 9>"$services/lock"

export TALVEX_RELAY=${TALVEX_RELAY:-$(cat "$services/relay.url")}
export TALVEX_ZERO_PEER=${TALVEX_ZERO_PEER:-$(cat "$services/zero.id")}
export TALVEX_NAME_PEER=${TALVEX_NAME_PEER:-$(cat "$services/name.id")}
export TALVEX_RELEASE_PEER=${TALVEX_RELEASE_PEER:-$(cat "$services/release.id")}
export TALVEX_DATA_DIR="$data/accounts/$account"

trap stop_services_if_unused EXIT
echo "Talvex account '$account' (data in $TALVEX_DATA_DIR), relay $TALVEX_RELAY"
"$desktop" "$@" &
child=$!
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
status=0
while kill -0 "$child" 2>/dev/null; do
  wait "$child" && status=0 || status=$?
done
exit "$status"
