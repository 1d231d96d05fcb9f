#!/bin/bash
# Checks the command-line conventions every program of the project keeps:
#
#   check_tool_conventions.sh VERSION PROGRAM...
#
# --help prints a usage text on standard output and exits 0; --version prints "NAME VERSION (commit
# C)" on standard output and exits 0; an unknown option is named on standard error, with nothing on
# standard output, and exits 2.
set -u
version=$1
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-conventions.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

for program in "$@"; do
    name=$(basename "$program")
    "$program" --help >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "$name --help: status $status"
    grep -q '^usage: ' "$work/out" || fail "$name --help: no usage text on standard output"
    [ -s "$work/err" ] && fail "$name --help: wrote to standard error: $(head -c 200 "$work/err")"

    "$program" --version >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "$name --version: status $status"
    grep -Eq "^$name $version \\(commit [0-9a-f]+(-dirty)?\\)$|^$name $version \\(commit unknown\\)$" "$work/out" ||
        fail "$name --version: \"$(head -c 200 "$work/out")\""

    "$program" --no-such-option >"$work/out" 2>"$work/err" </dev/null
    status=$?
    [ "$status" -eq 2 ] || fail "$name --no-such-option: status $status"
    grep -q -- '--no-such-option' "$work/err" || fail "$name --no-such-option: the option is not named"
    [ -s "$work/out" ] && fail "$name --no-such-option: wrote to standard output"
done
[ "$failures" -eq 0 ] || exit 1
echo "$# programs keep the conventions"
