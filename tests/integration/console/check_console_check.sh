#!/bin/bash
# orva-console --check against host folders: a good configuration, each configuration mistake
# (one case per mistake, named by its key), servers that are down, refuse the connection, or
# present a TLS certificate this machine does not trust, and the log-in that only credentials
# bring about (without them the server sees no log-in at all).
#
#   check_console_check.sh CONSOLE LIBRARY SIMULATOR SCENARIO [EMULATOR]
set -u
console=$1
library=$2
sim=$3
scenario=$4
run=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-console-check.XXXXXX") || exit 1
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
"$sim" --scenario "$scenario" --port-file "$work/port" --verbose >/dev/null 2>"$work/sim.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the simulator did not start"; exit 1; }
port=$(head -n 1 "$work/port")
url="http://127.0.0.1:$port/trade"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# An untrusted TLS server: a certificate authority of the test's own, which this machine does not
# trust, signs the server's certificate.
tls_port=""
if command -v openssl >/dev/null; then
    (cd "$work" &&
        openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=orva test CA" &&
        openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj "/CN=127.0.0.1" &&
        printf 'subjectAltName=IP:127.0.0.1\n' >ext.cnf &&
        openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile ext.cnf) \
        >"$work/openssl.log" 2>&1 || fail "openssl could not make the certificates: $(tail -3 "$work/openssl.log")"
    tls_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    openssl s_server -quiet -www -accept "127.0.0.1:$tls_port" -cert "$work/server.pem" -key "$work/server.key" \
        </dev/null >/dev/null 2>&1 &
    pids+=($!)
    for _ in $(seq 50); do (exec 3<>"/dev/tcp/127.0.0.1/$tls_port") 2>/dev/null && break; sleep 0.1; done
fi

# Each case: a name, the expected status, the key a finding must name ("" for none), whether
# that finding is a mistake (1) or a note (0), a text the output must hold, and the
# Consign.ini lines (printf format). Extra arguments go to the console.
n=0
check() {
    local name=$1 want=$2 key=$3 mistake=$4 text=$5 ini=$6
    shift 6
    n=$((n + 1))
    local dir="$work/case$n"
    mkdir -p "$dir/host/CFG"
    # shellcheck disable=SC2059
    [ -n "$ini" ] && printf "[veld]\r\n$ini" >"$dir/host/CFG/Consign.ini"
    $run "$console" --check --host-dir "$dir/host" "$@" >"$dir/out" 2>"$dir/err" </dev/null
    local status=$?
    $run "$console" --check --host-dir "$dir/host" --json "$@" >"$dir/json" 2>>"$dir/err" </dev/null
    [ $? -lt 128 ] || fail "$name: the console with --json ended by a signal"
    [ "$status" -eq "$want" ] || fail "$name: status $status, not $want: $(head -c 400 "$dir/out")"
    [ -z "$text" ] || grep -qF -- "$text" "$dir/out" || fail "$name: the output lacks \"$text\": $(head -c 600 "$dir/out")"
    grep -qi "AddressSanitizer\|runtime error" "$dir/err" && fail "$name: the console faulted"
    python3 - "$dir/json" "$key" "$mistake" "$want" <<'PY' || fail "$name: --json: $(head -c 600 "$dir/json")"
import json, sys
path, key, mistake, want = sys.argv[1], sys.argv[2], sys.argv[3] == '1', int(sys.argv[4])
objects = [json.loads(line) for line in open(path, encoding='utf-8')]
if want == 2:
    sys.exit(0)   # a usage error prints no check
problems = [o for o in objects if o['type'] == 'problem']
summary = [o for o in objects if o['type'] == 'check']
assert len(summary) == 1 and summary[0]['status'] == want, summary
if key:
    assert any(p['key'] == key and p['mistake'] == mistake for p in problems), problems
else:
    assert not any(p['mistake'] for p in problems), problems
PY
}
good="s1=主站\r\ns1t=1\r\ns1a=$url\r\ns2=备站\r\ns2t=1\r\ns2a=$url\r\njournalkey=ABCDEFGH12345678\r\n"
check "a good configuration"       0 ""           0 "HTTP 404 in " "$good"
check "name missing, address set"  0 s3a          1 "s3a is set, but there is no s2" "s1=a\r\ns1a=$url\r\ns3a=$url\r\n"
check "a gap in the list"          0 s3           1 "server 3 is never offered" "s1=a\r\ns1a=$url\r\ns3=c\r\ns3a=$url\r\n"
check "no address"                 1 s1a          1 "has no address s1a" "s1=a\r\ns1t=1\r\n"
check "an address without scheme"  1 s1a          1 "it is not a URL" "s1=a\r\ns1a=127.0.0.1:$port/trade\r\n"
check "another scheme"             1 s1a          1 "neither http:// nor https://" "s1=a\r\ns1a=ftp://127.0.0.1:$port/\r\n"
check "a port out of range"        1 s1a          1 "its port \"99999\"" "s1=a\r\ns1a=http://127.0.0.1:99999/trade\r\n"
check "a group that is no number"  0 s1t          1 "is not a number" "s1=a\r\ns1t=one\r\ns1a=$url\r\n"
check "a journal key that falls back" 0 journalkey 1 "falls back to the built-in default" "s1=a\r\ns1a=$url\r\njournalkey=short\r\n"
check "no server at all"           1 s1           1 "the host lists no server" "journalkey=ABCDEFGH12345678\r\n"
check "no Consign.ini"             1 Consign.ini  1 "is not there" ""
check "a group of one server"      0 ""           0 "group 2 holds one server" "s1=a\r\ns1t=1\r\ns1a=$url\r\ns2=b\r\ns2t=1\r\ns2a=$url\r\ns3=c\r\ns3t=2\r\ns3a=$url\r\n"
check "a server that refuses"      1 ""           0 "the connection is refused" "s1=a\r\ns1a=http://127.0.0.1:1/trade\r\n"
check "a host that does not resolve" 1 ""         0 "the host name does not resolve" "s1=a\r\ns1a=http://no-such-host.invalid/trade\r\n"
check "only the server chosen"     0 ""           0 "(not checked)" "s1=a\r\ns1a=http://127.0.0.1:1/trade\r\ns2=b\r\ns2a=$url\r\n" --server-index 1
if [ -n "$tls_port" ]; then
    check "an untrusted certificate" 1 ""         0 "not trusted: " "s1=a\r\ns1a=https://127.0.0.1:$tls_port/trade\r\n"
    grep -qi "certificate" "$work/case$n/out" || fail "an untrusted certificate: no reason given: $(cat "$work/case$n/out")"
fi
# --server writes the list, each server in a group of its own unless --group says otherwise.
check "servers given, own groups"  1 ""           0 "group 2 holds one server" "" --server "$url" --server http://127.0.0.1:1/trade
check "servers given, one group"   0 ""           0 "HTTP 404" "" --server "$url" --server "$url" --group 7
grep -q "s2t=7" "$work/case$n/host/CFG/Consign.ini" || fail "--group 7: $(cat "$work/case$n/host/CFG/Consign.ini")"

# None of the checks above logged in.
grep -q "userlogin" "$work/sim.log" && fail "a check without credentials sent a log-in"

# With credentials: one log-in, the server's date and time, a log-out.
check "a log-in"                   0 ""           0 "logged in on server index 0, trade date 20130418, server time " \
    "s1=a\r\ns1a=$url\r\n" --library "$library" --user 10086 --password 123456
grep -q "userlogin" "$work/sim.log" || fail "the check with credentials did not log in"
grep -q "123456" "$work/case$n/out" "$work/case$n/json" && fail "the password shows in the check's output"
check "a refused log-in"           1 ""           0 "failed (0x7FFFFFFC)" "s1=a\r\ns1a=$url\r\n" --library "$library" --user 10086 --password wrong
check "credentials need the library" 2 ""         0 "" "s1=a\r\ns1a=$url\r\n" --user 10086 --password 123456

[ "$failures" -eq 0 ] || exit 1
echo "$n configurations checked as they should be"
