#!/usr/bin/env bash
# The demo: one trading session against the built-in trade-server simulator.
#
#   bash scripts/demo.sh          the native library (build/release) and the native console
#   bash scripts/demo.sh --wine   the real OrvaTrader.dll and orva-console.exe under wine
#
# Only what the session runs is built: the library, the console, the simulator and the journal
# reader, in the release preset (and the DLL and the Windows console in the win32 preset). The
# files of the session are kept under build/demo (build/demo-wine).
set -euo pipefail
cd "$(dirname "$0")/.."
wine=0
case "${1:-}" in
  "") ;;
  --wine) wine=1 ;;
  --help|-h) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "demo.sh: unknown option $1 (use --wine or nothing)" >&2; exit 2 ;;
esac
start=$(date +%s)
bash scripts/setup.sh
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
mkdir -p build
log=build/demo-build.log
build() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "demo: the build failed; all of its output is in $log" >&2
    exit 1
  fi
}
: >"$log"
echo "demo: building the library, the console, the simulator and the journal reader (release preset)..."
build cmake --preset release
build cmake --build --preset release -j "$jobs" --target OrvaTrader orva-console veld-sim orva-journal
out=build/demo
win=""
if [ "$wine" -eq 1 ]; then
  echo "demo: building OrvaTrader.dll and orva-console.exe (win32 preset)..."
  build cmake --preset win32
  build cmake --build --preset win32 -j "$jobs" --target OrvaTrader orva-console
  out=build/demo-wine
  win=build/win32
fi
echo "demo: built in $(( $(date +%s) - start )) s"
status=0
bash tools/demo/run-demo.sh build/release "$out" $win || status=$?
echo "demo: done in $(( $(date +%s) - start )) s"
exit $status
