#!/bin/bash
# The commands that --help lists are the ones the console runs, with the argument counts the help
# shows: for every name of every listed command, one argument too many (and one too few, where
# some are required) is refused naming the form the help gives, and never as an unknown command.
#
#   check_command_table.sh CONSOLE LIBRARY [EMULATOR]
set -u
console=$1
library=$2
run=${3:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-console-table.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

$run "$console" --help >"$work/help" 2>&1 || fail "--help: status $?"
tr -d '\r' <"$work/help" | sed -n '/^Commands/,$p' | grep '^  [a-z]' >"$work/commands"
[ "$(wc -l <"$work/commands")" -ge 15 ] || fail "--help lists only: $(cat "$work/commands")"

# A command's usage ends where its help text starts (two spaces), or at the end of a long line.
n=0
while IFS= read -r entry; do
    usage=$(printf '%s' "$entry" | sed -e 's/^  //' -e 's/  .*//')
    names=${usage%% *}
    form=""
    [ "$usage" != "$names" ] && form=${usage#* }
    required=0
    total=0
    for word in $form; do
        total=$((total + 1))
        case $word in \[*) ;; *) required=$((required + 1)) ;; esac
    done
    want="expects ${form:-no argument}"
    IFS='|' read -ra aliases <<<"$names"
    for name in "${aliases[@]}"; do
        counts=$((total + 1))
        [ "$required" -gt 0 ] && counts="$counts $((required - 1))"
        for count in $counts; do
            n=$((n + 1))
            line=$name
            for _ in $(seq "$count"); do line="$line x"; done
            printf '%s\n' "$line" >"$work/script$n"
            $run "$console" --library "$library" --host-dir "$work/host" --script "$work/script$n" \
                >"$work/out$n" 2>"$work/err$n" </dev/null
            status=$?
            grep -qF -- "$name: $want" "$work/err$n" ||
                fail "\"$line\": status $status, not \"$name: $want\": $(head -c 300 "$work/err$n")"
            grep -q "unknown command" "$work/err$n" && fail "\"$line\": the parser does not know \"$name\""
        done
    done
done <"$work/commands"

[ "$failures" -eq 0 ] || exit 1
echo "$n lines: the help and the parser agree on every command"
