#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: the native tests under the
# sanitizers, then the Windows DLL's tests under wine, then each fuzz target for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
export WINEPREFIX="${WINEPREFIX:-$(mktemp -d /tmp/orva-wine.XXXXXX)}"
status=0
ctest --preset native -j "$jobs" || status=1
ctest --preset win32 || status=1
bash scripts/fuzz.sh || status=1
exit $status
