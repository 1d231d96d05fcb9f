#!/usr/bin/env bash
# Builds the release preset and the Windows DLL, then prints every bench: the block pool (Google
# Benchmark), the profile layer, the journal reader's speed and memory, the request figures
# natively, and the request figures of the shipped DLL under wine against the native scripted reply
# server. The machine's load is printed before and after, since a busy machine moves every figure.
#
#   bash scripts/bench.sh [--idle-seconds N]     (N: the idle figure's length, 60 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
jobs=6
idle=60
while [ $# -gt 0 ]; do
    case "$1" in
        --idle-seconds) idle=$2; shift 2 ;;
        *) echo "usage: $0 [--idle-seconds N]" >&2; exit 2 ;;
    esac
done
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target OrvaTrader orva-request-bench-win32

work=$(mktemp -d /tmp/orva-bench.XXXXXX)
export WINEDEBUG=-all
export WINEPREFIX="${WINEPREFIX:-$work/wine}"
# The wine server keeps the prefix open for a while after the last program; it is waited for before
# the folder goes.
trap 'wineserver -w 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

load() { echo "== machine load $1: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"; }
load "before"
echo "== block pool"
"$root/build/release/bench/block_pool/block_pool_bench"
echo "== profile layer, files on the disk"
"$root/build/release/bench/profile/profile_bench"
# In memory the disk's journal and write-back, which other programs share, leave the layer's own cost.
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    echo "== profile layer, files in memory"
    "$root/build/release/bench/profile/profile_bench" --folder /dev/shm
fi
echo "== journal reader"
"$root/build/release/bench/journal/journal_read_bench" "$work/journal"
echo "== requests, native"
"$root/build/release/bench/requests/orva-request-bench" --idle-seconds "$idle"

echo "== requests, OrvaTrader.dll under wine"
win32="$root/build/win32"
bench_exe="$win32/bench/wine/orva-request-bench-win32.exe"
winpath() { echo "Z:${1//\//\\}"; }
mkdir -p "$work/host"
wine "$bench_exe" --write-script "$(winpath "$work/replies.script")"
bash "$root/tests/win32/with-native-server.sh" \
    "$root/build/release/bench/scripted-server/orva-scripted-server" --script "$work/replies.script" \
    -- wine "$bench_exe" --dll "$(winpath "$win32/OrvaTrader.dll")" --root "$(winpath "$work/host")"
load "after"
