#!/bin/bash
# The journal tool's wine test (see CMakeLists.txt beside this file).
#
#   journal_tool.sh WINE-RUN WRITER.exe ORVA-JOURNAL.exe NATIVE-ORVA-JOURNAL WORK-FOLDER VERSION
set -u
run=$1 writer=$2 tool=$3 native=$4 work=$5 version=$6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -rf "$work"
mkdir -p "$work"
winwork="Z:$(printf '%s' "$work" | tr / '\\')"
"$run" "$writer" "$winwork" || { echo "FAIL: the writer did not run"; exit 1; }

# Runs the tool under wine; sets out, err and status. The console's CR LF line ends are taken off.
# Now and then wine fails to start a program at all (status 1, not a byte written, the tool never
# ran); such a run is tried once more, since it says nothing about the tool.
tool() {
    local attempt
    for attempt in 1 2; do
        "$run" "$tool" "$@" >"$work/stdout" 2>"$work/stderr"
        status=$?
        [ "$status" -eq 1 ] && [ ! -s "$work/stdout" ] && [ ! -s "$work/stderr" ] || break
    done
    out=$(tr -d '\r' <"$work/stdout")
    err=$(tr -d '\r' <"$work/stderr")
}

tool --compare "$winwork\\tradeodr.dat"
[ "$status" -eq 0 ] || fail "--compare on the writer's journal: status $status: $err"
[[ "$out" == *"agree: 4 entries"* ]] || fail "--compare: $out"

tool --json --grep 盘 "$winwork"
[ "$status" -eq 0 ] || fail "--json --grep: status $status: $err"
[ "$(printf '%s\n' "$out" | wc -l)" -eq 2 ] || fail "--json --grep: two entries expected: $out"
[[ "$out" == *'"entry":1,'*'"text":"开盘","bytes":4,"cut":false}'* ]] || fail "--json: not UTF-8 or not the entry: $out"

# The enciphered copy's long entry is cut and marked so; the folder reads the plain copy instead.
tool "$winwork\\tradeodr.dat"
[ "$status" -eq 0 ] && [[ "$out" == *"rrrr [cut at 1024 bytes]"* ]] || fail "the cut mark: $status $err"
tool --grep absent "$winwork"
[ "$status" -eq 1 ] && [[ "$err" == *'no entry holds "absent"'* ]] || fail "--grep without a match: $status $err"

tool "$winwork\\tradeodr.txt"
[ "$(printf '%s' "$out" | grep -c 'rrrr')" -eq 1 ] || fail "the plain copy's long entry"
[[ "$out" == *"> 收盘" ]] || fail "the plain copy's last entry: ${out: -80}"

tool --help
[ "$status" -eq 0 ] && [[ "$out" == "usage: orva-journal "* ]] && [ -z "$err" ] || fail "--help: $status $err"

tool --version
[ "$status" -eq 0 ] && [[ "$out" == "orva-journal $version (commit "* ]] || fail "--version: $status $out"

tool --frobnicate x.dat
[ "$status" -eq 2 ] && [[ "$err" == *"unknown option --frobnicate"* ]] || fail "unknown option: $status $err"

# One byte changed in the short reply's first block.
mkdir -p "$work/changed"
cp "$work/tradeodr.txt" "$work/changed/"
python3 - "$work/tradeodr.dat" "$work/changed/tradeodr.dat" <<'PY'
import sys
data = bytearray(open(sys.argv[1], 'rb').read())
third = 60 + 36 + 1028 + 12
data[third + 40 + 4] ^= 0x20
open(sys.argv[2], 'wb').write(data)
PY
tool --compare "$winwork\\changed"
[ "$status" -ne 0 ] && [[ "$err" == *"entry 3 <"* ]] || fail "a changed byte: status $status: $err"

tool "$winwork\\missing.dat"
[ "$status" -eq 1 ] && [[ "$err" == *"no such file"* ]] || fail "a missing file: $status $err"

# The native reader reads what the Windows writer wrote.
if [ -x "$native" ]; then
    "$native" --compare "$work/tradeodr.dat" >/dev/null || fail "the native reader disagrees"
else
    echo "note: no native build at $native; the cross-check is left out"
fi

rm -rf "$work"
if [ "$failures" -gt 0 ]; then exit 1; fi
echo "orva-journal.exe: all checks passed"
