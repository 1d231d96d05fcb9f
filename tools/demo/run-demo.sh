#!/usr/bin/env bash
# Runs the demo: the simulator with its demo scenario on loopback, and the console host driving one
# session of the library through it. Usage: run-demo.sh BUILD-DIR
set -euo pipefail
build=${1:-build/native}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sim="$build/tools/veld-sim/veld-sim"
console="$build/tools/console-host/orva-console"
library="$build/libOrvaTrader.so"
for f in "$sim" "$console" "$library"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build the native preset first" >&2; exit 1; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-demo.XXXXXX")
"$sim" --scenario "$root/tools/veld-sim/scenarios/demo.ini" --port-file "$work/port" >/dev/null &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true; wait "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "demo: the simulator did not start" >&2; exit 1; }
url="http://127.0.0.1:$(head -n 1 "$work/port")/trade"
echo "demo: simulator at $url, host folder $work/host"
"$console" --library "$library" --host-dir "$work/host" --server "$url" --script "$here/demo.commands"
echo "demo: the statement, the journal and the order files are in $work/host"
