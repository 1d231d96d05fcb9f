#!/usr/bin/env bash
# Runs the demo session: the simulator with its demo scenario on loopback and the console host
# driving one session of the library through it, then the journal the library wrote, read back
# and its two copies compared.
#
#   run-demo.sh NATIVE-BUILD-DIR OUT-DIR [WIN32-BUILD-DIR]
#
# NATIVE-BUILD-DIR gives the simulator and the journal reader, and (without a third argument) the
# console and libOrvaTrader.so. With WIN32-BUILD-DIR the console is orva-console.exe running
# OrvaTrader.dll under wine. OUT-DIR is made afresh and keeps the host folder and the transcript.
#
# The demo scenario's clock runs on its own, and the simulated market moves one step a second with
# it, so prices move and resting orders fill during the demo whatever the library's polling does.
#
# Exit status: 0 the session ran as the script expects (its refused order and refused password
# are refused on purpose, which makes the console's own status 3); 1 otherwise.
set -uo pipefail
export LC_ALL=C.UTF-8
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: run-demo.sh NATIVE-BUILD-DIR OUT-DIR [WIN32-BUILD-DIR]" >&2
  exit 2
fi
build=$1
out=$2
win=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
sim="$build/tools/veld-sim/veld-sim"
journal="$build/tools/journal-reader/orva-journal"
if [ -n "$win" ]; then
  console="$win/tools/console-host/orva-console.exe"
  library="$win/OrvaTrader.dll"
else
  console="$build/tools/console-host/orva-console"
  library="$build/libOrvaTrader.so"
fi
for f in "$sim" "$journal" "$console" "$library"; do
  [ -e "$f" ] || { echo "demo: $f is missing; build it first" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"
out=$(cd "$out" && pwd)
host="$out/host"

# Windows paths for the programs under wine: the Z: drive is the Linux root.
winpath() { printf 'Z:%s' "$1" | tr / '\\'; }

sim_pid=""
wine_prefix=""
stop() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX="$wine_prefix" wineserver -w 2>/dev/null
    rm -rf "$wine_prefix"
  fi
}
trap stop EXIT
if [ -n "$win" ]; then
  # A prefix of the demo's own unless the caller names one; it is removed at the end. Wine sets
  # it up at its first start, which takes some seconds, so that happens before the simulator's
  # clock starts: the session then still sees the market open.
  if [ -z "${WINEPREFIX:-}" ]; then
    wine_prefix=$(mktemp -d "${TMPDIR:-/tmp}/orva-demo-wine.XXXXXX")
    export WINEPREFIX="$wine_prefix"
  fi
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  echo "demo: starting wine (the first start in a new prefix takes a while)"
  wine "$console" --version >/dev/null 2>&1 || { echo "demo: $console does not start under wine" >&2; exit 1; }
fi

"$sim" --scenario "$root/tools/veld-sim/scenarios/demo.ini" --port-file "$out/sim.port" >"$out/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do [ -s "$out/sim.port" ] && break; sleep 0.1; done
[ -s "$out/sim.port" ] || { echo "demo: the simulator did not start; see $out/sim.log" >&2; exit 1; }
url="http://127.0.0.1:$(head -n 1 "$out/sim.port")/trade"

echo "demo: simulator at $url; the market moves one step a second"
if [ -n "$win" ]; then
  echo "demo: OrvaTrader.dll and orva-console.exe under wine"
  wine "$console" --library "$(winpath "$(cd "$(dirname "$library")" && pwd)/OrvaTrader.dll")" \
    --host-dir "$(winpath "$host")" --server "$url" --script "$(winpath "$here/demo.commands")" \
    2>"$out/console.err" | tr -d '\r' | tee "$out/session.txt"
  status=${PIPESTATUS[0]}
else
  "$console" --library "$library" --host-dir "$host" --server "$url" --script "$here/demo.commands" \
    2>"$out/console.err" | tee "$out/session.txt"
  status=${PIPESTATUS[0]}
fi
tr -d '\r' <"$out/console.err" | sed 's/^/demo: console: /' >&2
echo
echo "demo: orva-console ended with status $status (3: a request was refused, as the script means)"
[ "$status" -eq 3 ] || { echo "demo: FAILED: the console should end with 3" >&2; exit 1; }

echo
echo "# The simulator's own view of the market after the session (GET /state, read-only):"
echo "> GET ${url%/trade}/state"
python3 -c 'import json, sys, urllib.request
state = json.load(urllib.request.urlopen(sys.argv[1], timeout=10))
clock = state["clock"]
print("clock", clock["date"], clock["time"], " prices", ", ".join("%s %s" % kv for kv in state["prices"].items()))
for user in state["users"]:
    print("user %s: available funds %s, %d positions, %d resting orders" % (user["id"], user["funds"].get("UF"),
          len(user["positions"]), len(user["orders"])))' \
  "${url%/trade}/state" | tee "$out/market.txt" \
  || echo "demo: the market view could not be read" >&2

tradelog="$host/CFG/10086/tradelog"
echo
echo "# The journal the library wrote, read back from its folder (each text whole, from the plain copy):"
echo "> orva-journal $tradelog"
"$journal" "$tradelog" | tee "$out/journal.txt"
echo "> orva-journal --config $host/CFG/Consign.ini $(ls "$tradelog"/*.dat) | grep -c 'cut at'"
echo "$("$journal" --config "$host/CFG/Consign.ini" "$tradelog"/*.dat | grep -c 'cut at 1024 bytes') texts of the enciphered copy are cut (marked \"[cut at 1024 bytes]\")"
echo "> orva-journal --compare --config $host/CFG/Consign.ini $tradelog"
"$journal" --compare --config "$host/CFG/Consign.ini" "$tradelog" || { echo "demo: FAILED: the journal's copies differ" >&2; exit 1; }

echo
echo "demo: the files it wrote are under $out:"
echo "  session.txt                         the console's transcript"
echo "  host/CFG/Consign.ini                the server list"
echo "  host/CFG/10086/                     the user's order files, FilesCop.ied and tradelog/ (the journal, .txt and .dat)"
echo "  host/bin/10086.txt                  the log-in summary"
echo "  host/bin/10086Account.txt           the account statement"
echo "  host/bin/Log/HttpTradeLog.txt       the HTTP log"
