#!/usr/bin/env bash
# Runs the demo: the simulator with its demo scenario on loopback, a market ticker, and the console
# host driving one session of the library through it. Usage: run-demo.sh BUILD-DIR
#
# The simulated market moves one step, prices and clock alike, each time the server answers a time
# query. The ticker asks for the time once a second under a user of its own (the scenario's
# "ticker"), so that prices move and resting orders fill during the demo whatever the library's
# own polling does.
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
ticker_pid=
stop() {
  [ -z "$ticker_pid" ] || kill "$ticker_pid" 2>/dev/null || true
  kill "$sim_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "demo: the simulator did not start" >&2; exit 1; }
port=$(head -n 1 "$work/port")
url="http://127.0.0.1:$port/trade"

# One request to the simulator over a fresh connection; prints the reply.
post() {
  local body=$1
  exec 3<>"/dev/tcp/127.0.0.1/$port" || return 1
  printf 'POST /trade HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\nContent-Length: %d\r\n\r\n%s' \
    "${#body}" "$body" >&3
  cat <&3
  exec 3<&-
}
ticker() {
  local reply session
  reply=$(post '<?xml version="1.0" encoding="GB2312"?><KORA_MOBILE><REQ name="userlogin"><USER_ID>ticker</USER_ID><PASSWORD>ticker</PASSWORD></REQ></KORA_MOBILE>') || return 0
  session=$(printf '%s' "$reply" | sed -n 's/.*<RETCODE>\([0-9]*\)<.*/\1/p' | head -n 1)
  [ -n "$session" ] || { echo "demo: the ticker could not log in; prices will not move" >&2; return 0; }
  while sleep 1; do
    post "<?xml version=\"1.0\" encoding=\"GB2312\"?><KORA_MOBILE><REQ name=\"sys_time_query\"><USER_ID>ticker</USER_ID><SESSION_ID>$session</SESSION_ID></REQ></KORA_MOBILE>" >/dev/null || true
  done
}
ticker &
ticker_pid=$!

echo "demo: simulator at $url, host folder $work/host; the market moves one step a second"
"$console" --library "$library" --host-dir "$work/host" --server "$url" --script "$here/demo.commands"
echo
echo "demo: the demo user's files (journal, order files) are in $work/host/CFG/10086,"
echo "      the log-in summary and the HTTP log in $work/host/bin"
