#!/usr/bin/env bash
# A soak of the library against the simulator, not part of the default test run: the soak host
# runs every request kind in a loop for the given time while the market watch runs, the simulator
# fills orders and a fault is switched on now and then. It prints its figures and fails when a
# request went without its last notice, a block was lost, a fill was reported twice or the pool did
# not get every block back.
#
# Natively (tests/soak) the host carries the simulator in-process and switches the simulator's
# faults (dropped replies, stalls, refusals, garbage); it is built without the sanitizers, whose
# quarantine would hide whether memory stays flat, in build/soak. With --wine the Windows host
# (tests/win32/soak) loads the test build of the DLL against the simulator running natively, and
# the faults are the DLL's own fault points at its HTTP client.
#
# It prints its figures every ten minutes, and fails as well when it did not run for the whole time
# it was given (a soak that stopped early has shown nothing). It is never run by CI: an hour is the
# length it is meant for.
#
# Usage: scripts/soak.sh [--wine] [SECONDS] [SEED]      (default 600 seconds, a seed from the clock)
set -euo pipefail
cd "$(dirname "$0")/.."
wine=0
if [ "${1:-}" = "--wine" ]; then
    wine=1
    shift
fi
seconds="${1:-600}"
seed="${2:-$(date +%s)}"
bash scripts/setup.sh
if [ "$wine" = 0 ]; then
    cmake -S . -B build/soak -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_SANITIZE=OFF >/dev/null
    cmake --build build/soak -j"${JOBS:-6}" --target orva-soak
    soak=(build/soak/tests/soak/orva-soak --seconds "$seconds" --seed "$seed")
else
    cmake --preset native >/dev/null
    cmake --build --preset native -j"${JOBS:-6}" --target veld-sim
    cmake --preset win32 >/dev/null
    cmake --build --preset win32 -j"${JOBS:-6}" --target win32_soak_host
    export WINEDEBUG=-all
    export WINEPREFIX="${WINEPREFIX:-/tmp/orva-wine-soak}"
    dll="Z:$(pwd)/build/win32/OrvaTraderTest.dll"
    soak=(bash tests/win32/with-native-server.sh build/native/tools/veld-sim/veld-sim --
          wine build/win32/tests/win32/soak/win32_soak_host.exe --seconds "$seconds" --seed "$seed"
          --dll "${dll//\//\\}")
fi

# The host checks its own run time too; this also catches a host that ended without a word.
started=$(date +%s)
status=0
"${soak[@]}" || status=$?
elapsed=$(( $(date +%s) - started ))
if [ "$status" -eq 0 ] && [ "$elapsed" -lt "$seconds" ]; then
    echo "soak: ran ${elapsed} s of the ${seconds} s it was given" >&2
    status=1
fi
exit "$status"
