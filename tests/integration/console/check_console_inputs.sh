#!/bin/bash
# The console's answers to bad arguments and bad input, case by case: the exit status, the
# message on standard error, and that nothing the bad line meant reached the library.
#
#   check_console_inputs.sh CONSOLE LIBRARY SIMULATOR SCENARIO
set -u
console=$1
library=$2
sim=$3
scenario=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-console-inputs.XXXXXX") || exit 1
"$sim" --scenario "$scenario" --port-file "$work/port" >/dev/null 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the simulator did not start"; exit 1; }
url="http://127.0.0.1:$(head -n 1 "$work/port")/trade"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Each case: a name, the expected status (2 for a line that does not parse, 3 for one refused), a text standard error must hold ("" for none), a text
# standard output must not hold ("" for none), and the script's lines (printf format).
n=0
check() {
    local name=$1 want=$2 err=$3 notout=$4 lines=$5
    shift 5
    n=$((n + 1))
    local dir="$work/case$n"
    mkdir -p "$dir"
    # shellcheck disable=SC2059
    printf "$lines" >"$dir/commands"
    (cd "$dir" && "$console" --library "$library" --host-dir "$dir/host" --server "$url" --script commands "$@" \
        >"$dir/out" 2>"$dir/err" </dev/null)
    local status=$?
    [ "$status" -eq "$want" ] || fail "$name: status $status, not $want: $(head -c 300 "$dir/err")"
    [ -z "$err" ] || grep -qF -- "$err" "$dir/err" || fail "$name: standard error lacks \"$err\": $(head -c 300 "$dir/err")"
    [ -z "$notout" ] || ! grep -qF -- "$notout" "$dir/out" || fail "$name: standard output holds \"$notout\""
    grep -qi "AddressSanitizer\|runtime error" "$dir/err" && fail "$name: the console faulted"
}
login='login 10086 123456\n'
# The script name is relative to the folder the console starts in (it moves into DIR/bin later).
check "a sound script"            0 ""                                   "unknown"       "${login}orders\nlogout\n"
check "invalid UTF-8, whole line" 2 "commands:2: not UTF-8 text (byte 0xFF at column 7)" "OrderInsert" "${login}buy AG\377 SG 4000 1\norders\n"
check "truncated UTF-8"           2 "not UTF-8 text (byte 0xE7"          "OrderInsert"   "${login}buy AG SG 4000 1 \347\231\n"
check "the script stops there"    2 "not UTF-8"                          "> orders"      "${login}buy AG\377 SG 4000 1\norders\n"
check "negative wait"             2 "commands:2: wait: the time \"-1\" is not a number of seconds from 0 to 3600" "" "${login}wait -1\n"
check "wait not a number"         2 "wait: the time \"1s\""              ""              "${login}wait 1s\n"
check "unparsable price"          2 "buy: the price \"40o0\" is not a number above 0" "OrderInsert" "${login}buy AG SG 40o0 1\n"
check "zero price"                2 "buy: the price \"0\""               "OrderInsert"   "${login}buy AG SG 0 1\n"
check "unparsable quantity"       2 "sell: the quantity \"1.5\""         "OrderInsert"   "${login}sell AG SG 4000 1.5\n"
check "zero quantity"             2 "buy: the quantity \"0\""            "OrderInsert"   "${login}buy AG SG 4000 0\n"
check "unknown mode"              2 "buy: the mode \"opne\""             "OrderInsert"   "${login}buy AG SG 4000 1 opne\n"
check "missing arguments"         2 "buy: expects CODE EXCHANGE PRICE QTY" "OrderInsert" "${login}buy AG SG 4000\n"
check "position side"             2 "position: the side \"long\""        ""              "${login}position AG long\n"
check "unknown command"           2 "unknown command \"frobnicate\""     "frobnicate"    "${login}frobnicate\n"
check "unknown order to cancel"   3 "cancel: order \"9999\" is not known" ""             "${login}cancel 9999\n"
check "request before log-in"     3 "orders: not logged in"              ""              "orders\n"
check "wrong password"            1 ""                                   "> orders"      "login 10086 nope\norders\n"
check "refused order"             3 ""                                   ""              "${login}buy AG SG 4000 500\n"
check "unknown option"            2 "unknown option --sever"             ""              "" --sever "$url"
check "option without value"      2 "option --script needs a value"      ""              "" --script
check "missing script"            2 "cannot read the script no-such-file" ""             "" --script no-such-file
long=$(printf '%*s' 4100 '' | tr ' ' x)
full="#$(printf '%*s' 4095 '' | tr ' ' x)"
check "a line past the bound"     2 "commands:2: the line is longer than 4096 bytes" "> orders" "${login}wait 0 ${long}\norders\n"
check "a line of the bound"       0 ""                                   ""              "${full}\r\n"
check "no line end at all"        2 "/dev/zero:1: the line is longer than 4096 bytes" "" "" --script /dev/zero
check "library that is not there" 1 "cannot load $work/no-such-library.so: " ""          "" --library "$work/no-such-library.so"

# The refused log-in says what the result means.
grep -qF "TradeInitialize: 0x7FFFFFFC (log-in refused" "$work/case17/out" || fail "wrong password: no meaning given"
grep -qF "the library's message \"登录交易失败\": " "$work/case17/out" || fail "wrong password: the library's reason is not shown"
# The password never shows.
grep -q "123456" "$work/case1/out" && fail "a sound script: the password shows"

# --json: every line of standard output is one JSON object, and every command has its result.
mkdir -p "$work/json"
printf "${login}orders\nbuy AG SG 4000 1\nwait 0\ninvestor\nlogout\n" >"$work/json/commands"
"$console" --library "$library" --host-dir "$work/json/host" --server "$url" --script "$work/json/commands" --json \
    >"$work/json/out" 2>"$work/json/err"
python3 - "$work/json/out" <<'PY' || fail "--json: $(head -c 300 "$work/json/out")"
import json, sys
objs = [json.loads(line) for line in open(sys.argv[1], encoding='utf-8')]
results = [o['command'] for o in objs if o.get('type') == 'result']
assert results == ['login', 'orders', 'buy', 'wait', 'investor', 'logout'], results
assert all(o['ok'] for o in objs if o.get('type') == 'result'), objs
placed = [o for o in objs if o.get('type') == 'result' and o['command'] == 'buy'][0]
assert placed['order'], placed
assert any(o.get('code') == '0x0D' and o.get('end') for o in objs), objs
assert not any('123456' in json.dumps(o) for o in objs)
PY

# On a terminal (script(1) gives it one): a "> " prompt with the line as typed, and a line that
# cannot run is reported without ending the session; the status still says that a line failed.
mkdir -p "$work/tty"
printf 'frobnicate\nhelp\nquit\n' | script -qec "'$console' --library '$library' --host-dir '$work/tty/host'; echo status=\$?" \
    /dev/null >"$work/tty/out" 2>&1
tr -d '\r' <"$work/tty/out" >"$work/tty/clean"
grep -A1 '^> frobnicate$' "$work/tty/clean" | grep -q 'unknown command "frobnicate"' ||
    fail "terminal: no prompt or no message: $(head -c 300 "$work/tty/clean")"
grep -A1 '^> help$' "$work/tty/clean" | grep -q '^Commands' || fail "terminal: the session ended at the bad line"
grep -q '^status=2$' "$work/tty/clean" || fail "terminal: $(grep status= "$work/tty/clean")"

[ "$failures" -eq 0 ] || exit 1
echo "$n cases and --json answered as they should"
