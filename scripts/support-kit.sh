#!/usr/bin/env bash
# Builds the Windows programs a supporter needs and packs them with a short README into
# build/orva-trader-<version>-win32.zip. Run with --help for the usage.
set -euo pipefail

usage() {
  cat <<'TEXT'
usage: bash scripts/support-kit.sh [--help]

Builds the Windows release of OrvaTrader.dll, orva-console.exe and orva-journal.exe (not the
tests) and packs them with the supporters' README and the table of messages (MESSAGES.txt) into
build/orva-trader-<version>-win32.zip.
It prints a line as each step begins and, at the end, the zip's name, size and contents.
The first run also installs the build's packages (scripts/setup.sh) and may take minutes.

  --help   this text

Exit status: 0 the kit was made; 1 a step failed (its output is shown); 2 a usage error.
TEXT
}

case "${1:-}" in
  "") ;;
  -h|--help) usage; exit 0 ;;
  *) echo "support kit: unknown argument $1; try --help" >&2; exit 2 ;;
esac
[ $# -le 1 ] || { echo "support kit: one argument at most; try --help" >&2; exit 2; }

cd "$(dirname "$0")/.."
start=$(date +%s)
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Runs one step with its output kept aside; on failure the output is shown and the script ends.
step() {
  local what=$1
  shift
  echo "support kit: $what ($(( $(date +%s) - start )) s)"
  if ! "$@" >"$log" 2>&1; then
    cat "$log" >&2
    echo "support kit: failed: $what" >&2
    exit 1
  fi
}

jobs=$(( $(nproc) < 6 ? $(nproc) : 6 ))
step "checking the build's packages" bash scripts/setup.sh
step "configuring the Windows build" cmake --preset win32
step "building OrvaTrader.dll, orva-console.exe, orva-journal.exe" \
  cmake --build --preset win32 -j "$jobs" --target OrvaTrader orva-console orva-journal

header=build/win32/generated/orva_version.h
version=$(sed -n 's/^#define ORVA_VERSION "\(.*\)"$/\1/p' "$header")
commit=$(sed -n 's/^#define ORVA_COMMIT "\(.*\)"$/\1/p' "$header")
name="orva-trader-$version-win32"
stage="build/support-kit/$name"
zip="build/$name.zip"

echo "support kit: packing $zip ($(( $(date +%s) - start )) s)"
rm -rf "$stage" "$zip"
mkdir -p "$stage"
cp build/win32/OrvaTrader.dll "$stage/"
cp build/win32/tools/console-host/orva-console.exe "$stage/"
cp build/win32/tools/journal-reader/orva-journal.exe "$stage/"
# Windows line ends, so that Notepad shows the README as written.
sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" -e 's/$/\r/' tools/support-kit/README.txt \
    >"$stage/README.txt"
sed -e 's/$/\r/' docs/messages.md >"$stage/MESSAGES.txt"
(cd build/support-kit && zip -q -X -r "../$name.zip" "$name")

case "$commit" in
  *-dirty) echo "support kit: warning: built from uncommitted changes; no commit describes this build" >&2 ;;
esac
echo "support kit: $zip ($(du -k "$zip" | cut -f1) KB, commit $commit), made in $(( $(date +%s) - start )) s"
unzip -l "$zip" | sed -n '4,$p' | grep -v -- '----' | sed '$d'
