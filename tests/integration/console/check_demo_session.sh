#!/bin/bash
# Runs the demo's session and checks what it printed:
#
#   check_demo_session.sh NATIVE-BUILD-DIR OUT-DIR [WIN32-BUILD-DIR]
#
# the order number the first buy was given, the fill of that order and the market's opening
# arriving unasked while no request runs, the statement's available funds after the buy and at
# the end, the cancel, the password change, and the journal's two copies agreeing, while a .dat
# with one byte changed is found out. With WIN32-BUILD-DIR the session runs the DLL and the
# Windows console under wine, and a refused log-in must print the reason the DLL gives.
set -u
native=$1
out=$2
win=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bash "$root/tools/demo/run-demo.sh" "$native" "$out" $win >"$out.log" 2>&1
status=$?
[ "$status" -eq 0 ] || { cat "$out.log"; fail "the demo ended with status $status"; }
session="$out/session.txt"

expect() {
    grep -qF -- "$1" "$session" || fail "the session lacks: $1"
}
expect "OrderInsert: accepted, order number 1001"
expect "(unasked) notice 0x1E market: opened (1)"
expect "(unasked) notice 0x16 new fill: trade 500001 of order 1001, AG buy open, 1 @ 4000.00"
# The watch reports the order as it stands when a round first names it: after one fill or both.
expect "(unasked) notice 0x15 order: 1001 AG buy open, 2 @ 4000.00, filled "
expect "OrderInsert: refused, server result -303: 可用资金不足"
# The first statement's funds depend on the price the market stands at when it is asked for (the
# open position's floating loss); once everything is sold they are fixed. Each time the notice's
# available funds are the statement's.
expect "notice 0x0A account: available funds 501391.37, statement .\\10086Account.txt"
statements=$(awk '/notice 0x0A account: available funds/ {funds = $6; sub(",", "", funds); getline;
                   if (index($0, "可用资金:") && $NF == funds) n++} END {print n + 0}' "$session")
[ "$statements" -eq 2 ] || fail "the two statements' available funds do not match their notices"
expect "notice 0x15 order: 1003 CU sell open, 1 @ 52500.00, filled 0, left 1, state 5 已撤"
expect "notice 0x0E password change: done"
expect "notice 0x4000E password change failed: "
expect "> login 10086 ******"
expect "logged out"
# The unasked fill comes while the console waits, before the order list that follows the wait.
awk '/^> wait 8$/ {w = 1} /^> orders$/ && w {exit} w && /unasked\) notice 0x16/ {found = 1} END {exit !found}' "$session" ||
    fail "the buy's fill did not arrive during the wait"
# No password appears in the transcript.
grep -E '123456|abc789' "$session" | grep -v '^#' && fail "a password shows in the transcript"
grep -qF "agree: " "$out.log" || fail "the journal's copies were not compared"

# A .dat with one byte of an entry's text changed fails the comparison, naming an entry.
journal="$native/tools/journal-reader/orva-journal"
tradelog="$out/host/CFG/10086/tradelog"
flipped="$out/flipped"
mkdir -p "$flipped"
dat=$(ls "$tradelog"/*.dat | head -n 1)
cp "$dat" "$tradelog"/*.txt "$flipped/"
f="$flipped/$(basename "$dat")"
python3 - "$f" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, 'rb').read())
b[len(b) // 2] ^= 0x01
open(p, 'wb').write(bytes(b))
PY
"$journal" --compare "$f" >"$out/flipped.out" 2>&1
status=$?
[ "$status" -ne 0 ] && [ "$status" -lt 128 ] || fail "a changed .dat: --compare status $status"
grep -q "entry" "$out/flipped.out" || fail "a changed .dat: no entry named: $(head -c 300 "$out/flipped.out")"

if [ -n "$win" ]; then
    # A refused log-in: the DLL's message box text is printed, the status is 1.
    sim="$native/tools/veld-sim/veld-sim"
    "$sim" --scenario "$root/tools/veld-sim/scenarios/demo.ini" --port-file "$out/refused.port" >/dev/null 2>&1 &
    sim_pid=$!
    for _ in $(seq 100); do [ -s "$out/refused.port" ] && break; sleep 0.1; done
    url="http://127.0.0.1:$(head -n 1 "$out/refused.port")/trade"
    printf 'login 10086 wrong\norders\n' >"$out/refused.commands"
    winpath() { printf 'Z:%s' "$1" | tr / '\\'; }
    WINEDEBUG=-all wine "$win/tools/console-host/orva-console.exe" --library "$(winpath "$(cd "$win" && pwd)/OrvaTrader.dll")" \
        --host-dir "$(winpath "$out/refused-host")" --server "$url" --script "$(winpath "$out/refused.commands")" \
        >"$out/refused.out" 2>&1
    status=$?
    kill "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
    [ "$status" -eq 1 ] || fail "a refused log-in under wine: status $status"
    grep -qF "TradeInitialize: 0x7FFFFFFC (log-in refused" "$out/refused.out" || fail "a refused log-in: no result in words"
    grep -qF "the library's message \"登录交易失败\": " "$out/refused.out" ||
        fail "a refused log-in: the DLL's reason is not printed: $(head -c 400 "$out/refused.out")"
    grep -qF "> orders" "$out/refused.out" && fail "a refused log-in: the script went on"

    # A DLL that cannot be loaded: the Windows error text, status 1.
    WINEDEBUG=-all wine "$win/tools/console-host/orva-console.exe" --library "$(winpath "$out/no-such.dll")" \
        --host-dir "$(winpath "$out/refused-host")" </dev/null >"$out/load.out" 2>&1
    status=$?
    [ "$status" -eq 1 ] || fail "a DLL that is not there: status $status"
    grep -q "cannot load .*no-such.dll: .*(Windows error 126)" "$out/load.out" ||
        fail "a DLL that is not there: $(head -c 300 "$out/load.out")"
    # A file that is no DLL: the system's text names it in place of its insert.
    echo "not a library" >"$out/not-a.dll"
    WINEDEBUG=-all wine "$win/tools/console-host/orva-console.exe" --library "$(winpath "$out/not-a.dll")" \
        --host-dir "$(winpath "$out/refused-host")" </dev/null >"$out/format.out" 2>&1
    grep -qF "Bad EXE format for $(winpath "$out/not-a.dll")." "$out/format.out" && ! grep -q '%[0-9]' "$out/format.out" ||
        fail "a file that is no DLL: the text keeps its insert: $(head -c 300 "$out/format.out")"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the demo session shows what it should"
