#!/usr/bin/env bash
# Builds the Windows programs a supporter needs and packs them with a short README into
# build/orva-trader-<version>-win32.zip:
#
#   bash scripts/support-kit.sh
#
# Only the three programs are built (the DLL, orva-console.exe, orva-journal.exe), not the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)
bash scripts/setup.sh
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))
cmake --preset win32 >/dev/null
cmake --build --preset win32 -j "$jobs" --target OrvaTrader orva-console orva-journal >/dev/null

header=build/win32/generated/orva_version.h
version=$(sed -n 's/^#define ORVA_VERSION "\(.*\)"$/\1/p' "$header")
commit=$(sed -n 's/^#define ORVA_COMMIT "\(.*\)"$/\1/p' "$header")
name="orva-trader-$version-win32"
stage="build/support-kit/$name"
zip="build/$name.zip"

rm -rf "$stage" "$zip"
mkdir -p "$stage"
cp build/win32/OrvaTrader.dll "$stage/"
cp build/win32/tools/console-host/orva-console.exe "$stage/"
cp build/win32/tools/journal-reader/orva-journal.exe "$stage/"
# Windows line ends, so that Notepad shows the README as written.
sed -e "s/@VERSION@/$version/g" -e "s/@COMMIT@/$commit/g" -e 's/$/\r/' tools/support-kit/README.txt \
    >"$stage/README.txt"
(cd build/support-kit && zip -q -X -r "../$name.zip" "$name")

case "$commit" in
  *-dirty) echo "support kit: warning: built from uncommitted changes; no commit describes this build" >&2 ;;
esac
echo "support kit: $zip ($(du -k "$zip" | cut -f1) KB, commit $commit), made in $(( $(date +%s) - start )) s"
unzip -l "$zip" | sed -n '4,$p' | grep -v -- '----' | sed '$d'
