#!/bin/bash
# orva-console --support on the host folder of a short session: one zip that holds what a
# supporter asks for, a manifest that lists every file in it with the machine's clock and the
# server's time, and no password anywhere (the session's, and one a host left in its profile).
# Without the journal reader beside the console, the bundle says it left the reading out.
#
#   check_support.sh CONSOLE LIBRARY SIMULATOR SCENARIO [EMULATOR]
set -u
console=$1
library=$2
sim=$3
scenario=$4
run=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-console-support.XXXXXX") || exit 1
"$sim" --scenario "$scenario" --port-file "$work/port" >/dev/null 2>&1 &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null; wait $sim_pid 2>/dev/null; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || { echo "the simulator did not start"; exit 1; }
url="http://127.0.0.1:$(head -n 1 "$work/port")/trade"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

printf 'login 10086 123456\nbuy AG SG 4000 1\norders\naccount\nlogout\n' >"$work/commands"
$run "$console" --library "$library" --host-dir "$work/host" --server "$url" --script "$work/commands" \
    >"$work/session.out" 2>&1 || fail "the session: status $?: $(tail -5 "$work/session.out")"
# A host's own profile keys that hold passwords stay out too, and so does a tag named for one.
printf '[login]\r\npassword=123456\r\npwd=hunter2\r\n' >>"$work/host/CFG/user.ini"
printf '<REQ name="x">\r\n<NEW_PWD>hunter3</NEW_PWD>\r\n</REQ>\r\n' >>"$work/host/bin/Log/HttpTradeLog.txt"

(cd "$work" && $run "$console" --support --host-dir host --library "$library" --user 10086 --password 123456 \
    --output bundle.zip >support.out 2>support.err)
status=$?
[ "$status" -eq 0 ] || fail "--support: status $status: $(cat "$work/support.err")"
grep -q "^wrote .*bundle.zip: [0-9]* files" "$work/support.out" || fail "--support does not say what it wrote: $(cat "$work/support.out")"
grep -q "^packed CFG/Consign.ini" "$work/support.out" || fail "--support does not say what it packed"

python3 - "$work/bundle.zip" <<'PY' || fail "the bundle"
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
assert z.testzip() is None, 'a damaged entry'
names = z.namelist()
manifest = z.read('manifest.txt').decode('utf-8')
want = ['CFG/Consign.ini', 'CFG/user.ini', 'bin/Log/HttpTradeLog.txt', 'CFG/10086/veldodr.ini', 'bin/10086.txt',
        'bin/10086Account.txt', 'library.txt', 'check.txt', 'manifest.txt']
missing = [w for w in want if w not in names]
assert not missing, (missing, names)
assert any(re.match(r'CFG/10086/tradelog/\d{8}tradeodr\.txt$', n) for n in names), names
assert any(re.match(r'CFG/10086/tradelog/\d{8}tradeodr\.dat$', n) for n in names), names
reading = [n for n in names if n.startswith('journal/')]
assert reading and z.read(reading[0]), names
for n in names:
    assert n in manifest, ('the manifest does not list', n)
assert re.search(r'machine clock: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d', manifest), manifest
assert re.search(r'server time: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d', manifest), manifest
assert 'interface version' in z.read('library.txt').decode('utf-8')
assert 'answered' in z.read('check.txt').decode('utf-8')
for n in names:
    data = z.read(n)
    for secret in (b'123456', b'hunter2', b'hunter3'):
        assert secret not in data, ('a password in', n)
PY
# And the same by grep over every entry, as a supporter would look.
mkdir -p "$work/unpacked"
(cd "$work/unpacked" && unzip -q ../bundle.zip) || fail "unzip cannot unpack the bundle"
grep -rlE '123456|hunter2|hunter3' "$work/unpacked" "$work/support.out" && fail "a password shows in the bundle or its report"

# A console without the journal reader beside it says what it left out.
if [ -z "$run" ]; then
    mkdir -p "$work/alone"
    cp "$console" "$work/alone/"
    (cd "$work" && alone/"$(basename "$console")" --support --host-dir host --output alone.zip >alone.out 2>&1) ||
        fail "--support alone: status $?"
    grep -q "^left out journal/10086-.*no orva-journal" "$work/alone.out" || fail "no reader: $(cat "$work/alone.out")"
    grep -q "server time: not asked" <(unzip -p "$work/alone.zip" manifest.txt) || fail "no credentials: the manifest claims a server time"
fi

[ "$failures" -eq 0 ] || exit 1
echo "the support bundle holds what it should and no password"
