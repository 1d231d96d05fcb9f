#!/usr/bin/env bash
# A soak of the library against the simulator, not part of the default test run: the soak host
# (tests/soak) runs every request kind in a loop for the given time while the market watch runs,
# the simulator fills orders and a fault of the simulator is switched on now and then. It prints
# its figures and fails when a request went without its last notice, a block was lost, a fill was
# reported twice or the pool did not get every block back.
#
# The host is built without the sanitizers (their quarantine would hide whether memory stays
# flat), in build/soak.
#
# Usage: scripts/soak.sh [SECONDS] [SEED]      (default 600 seconds, a seed from the clock)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-600}"
seed="${2:-$(date +%s)}"
bash scripts/setup.sh
cmake -S . -B build/soak -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_SANITIZE=OFF >/dev/null
cmake --build build/soak -j8 --target orva-soak
exec build/soak/tests/soak/orva-soak --seconds "$seconds" --seed "$seed"
