#!/usr/bin/env bash
# Runs the demo: the simulator with its demo scenario on loopback and the console host driving one
# session of the library through it. Usage: run-demo.sh BUILD-DIR
#
# The demo scenario's clock runs on its own, and the simulated market moves one step a second with
# it, so prices move and resting orders fill during the demo whatever the library's polling does.
set -euo pipefail
export LC_ALL=C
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
stop() {
  kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "demo: the simulator did not start" >&2; exit 1; }
port=$(head -n 1 "$work/port")
url="http://127.0.0.1:$port/trade"

echo "demo: simulator at $url, host folder $work/host; the market moves one step a second"
"$console" --library "$library" --host-dir "$work/host" --server "$url" --script "$here/demo.commands"
echo
echo "demo: the demo user's files (journal, order files) are in $work/host/CFG/10086,"
echo "      the log-in summary and the HTTP log in $work/host/bin"
