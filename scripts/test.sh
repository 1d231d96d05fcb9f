#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: the native tests under the
# sanitizers, then the Windows DLL's tests under wine, then the threaded tests under ThreadSanitizer,
# then each fuzz target for a bounded time, then the Python module's tests and the message table's.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset native >/dev/null
cmake --build --preset native -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs"
# A wine prefix of this run's own (some 600 MB), removed at the end, unless the caller names one
# to keep and reuse.
if [ -z "${WINEPREFIX:-}" ]; then
  WINEPREFIX=$(mktemp -d "${TMPDIR:-/tmp}/orva-wine.XXXXXX")
  own_prefix=$WINEPREFIX
  trap 'WINEPREFIX="$own_prefix" wineserver -w 2>/dev/null; rm -rf "$own_prefix"' EXIT
fi
export WINEPREFIX
status=0
ctest --preset native -j "$jobs" || status=1
# One wine server for the whole suite. Left to itself it ends a few seconds after the last wine
# program, and a program that starts just then loses its connection ("recvmsg: Connection reset by
# peer"), which failed tests that run native steps between wine programs.
# The prefix's own services live as long as the server does, so they are started here, holding no
# test's output (ctest waits until every program holding a test's output has ended).
wineserver -p 2>/dev/null || true
wine wineboot </dev/null >/dev/null 2>&1 || true
ctest --preset win32 || status=1
wineserver -k 2>/dev/null || true
# Only the tests whose threads meet (pool, events, notice queue, slot, worker, log-in and log-out,
# watcher).
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan || status=1
bash scripts/fuzz.sh || status=1
# The Python module over the release preset's library, against its simulator, in a virtual
# environment that sees Debian's own packages (pytest, setuptools): Debian's python3 by its path,
# since another python3 earlier on PATH would not have them; pip looks at no package index, as the
# package needs nothing beyond them. The bilingual message table's check runs with it.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs" --target OrvaTrader veld-sim
/usr/bin/python3 -m venv --system-site-packages build/pyenv
build/pyenv/bin/pip install --quiet --no-index --disable-pip-version-check --no-build-isolation ./python
build/pyenv/bin/python -m pytest -p no:cacheprovider python/tests tests/messages || status=1
exit $status
