#!/bin/bash
# Checks that a DLL holds none of the test build's hooks: no name of a fault point (read from the
# list in fault_points.h, as the table of a test build stores them), no test entry point and no
# symbol of the fault table, the log-in pick or the pool's introspection, whether in the export
# directory, the symbol table or the data.
#
#   check_no_test_hooks.sh OBJDUMP STRINGS FAULT_POINTS_H DLL [--expect-hooks]
#
# With --expect-hooks it checks the opposite, that every one of those names is found: run on the
# test build of the DLL, that shows the check looks for names that a test build really has.
set -u
objdump=$1 strings=$2 points_header=$3 dll=$4 mode=${5:-}

points=$(sed -n 's/^ *XX(\([A-Za-z0-9_]*\),.*/\1/p' "$points_header")
[ -n "$points" ] || { echo "no fault point found in $points_header"; exit 2; }
# Names that only the test build defines; each is distinctive enough that a shipped name holding
# it would be a hook under another name. "ForTesting" ends the name of every test seam.
symbols="ArmFault ClearFaults FaultHits FaultPointName ForTesting SetLoginPickForTesting
SetMarketWatchIntervalForTesting OrvaTestArmFault OrvaTestClearFaults OrvaTestPoolCounts ChunkCount
CurrentChunkOf SpareQueueLength SpareQueueAt FreeCountOf OwnerChunkOf"

text=$("$strings" -a -n 4 "$dll") || exit 2
text+=$'\n'$("$objdump" -p -t "$dll") || exit 2

found=() missing=()
for name in $points; do
  # A fault point's name stands alone in the table; inside a mangled name it is the operation.
  if printf '%s\n' "$text" | grep -qx -- "$name"; then found+=("$name"); else missing+=("$name"); fi
done
for name in $symbols; do
  if printf '%s\n' "$text" | grep -q -- "$name"; then found+=("$name"); else missing+=("$name"); fi
done

if [ "$mode" = "--expect-hooks" ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "the test build lacks: ${missing[*]} (is the list of names here out of date?)"
    exit 1
  fi
  echo "the test build holds all $(( ${#found[@]} )) hook names looked for"
  exit 0
fi
if [ ${#found[@]} -gt 0 ]; then
  echo "test hooks in $dll: ${found[*]}"
  exit 1
fi
echo "no test hook among $(( ${#missing[@]} )) names looked for"
