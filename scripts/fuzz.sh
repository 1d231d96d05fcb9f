#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset: clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# and runs each for FUZZ_SECONDS (default 60), FUZZ_JOBS at a time (default: the processor count, at
# most 8), starting from its seeds in tests/fuzz-corpus/<target>/. Inputs found on the way go to a
# throw-away folder, so the committed corpora stay as they are. Any crash, leak, time-out or
# sanitizer report fails the run; the input that caused it is kept under build/fuzz/findings/.
# Usage: fuzz.sh [TARGET...]   (default: every target)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cores=$(nproc)
jobs=${FUZZ_JOBS:-$(( cores < 8 ? cores : 8 ))}
build=build/fuzz

bash scripts/setup.sh
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs" >/dev/null

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  # One target per fuzz/<name>_fuzz.cpp, built as <name>-fuzz (underscores become hyphens).
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("${name//_/-}")
  done
fi

findings="$build/findings"
rm -rf "$findings"
mkdir -p "$findings"
work=$(mktemp -d "${TMPDIR:-/tmp}/orva-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Runs one target and leaves its exit status and log in the work folder.
run() {
  local target=$1 seeds="tests/fuzz-corpus/$1"
  mkdir -p "$work/$target" "$seeds"
  local status=0
  (cd "$work" && exec "$OLDPWD/$build/fuzz/$target-fuzz" -max_total_time="$seconds" -timeout=25 \
      -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$OLDPWD/$findings/$target-" \
      "$work/$target" "$OLDPWD/$seeds") >"$work/$target.log" 2>&1 || status=$?
  echo "$status" >"$work/$target.status"
}

echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
for target in "${targets[@]}"; do
  [ -x "$build/fuzz/$target-fuzz" ] || { echo "fuzz: no target $target" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  status=$(cat "$work/$target.status")
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target.log" | tail -n 1)
  if [ "$status" -eq 0 ]; then
    printf 'fuzz: %-18s ok      %12s runs\n' "$target" "${runs:-?}"
  else
    failed=1
    printf 'fuzz: %-18s FAILED  %12s runs (exit %s)\n' "$target" "${runs:-?}" "$status"
    grep -E 'ERROR|SUMMARY|runtime error|property does not hold|Test unit written' "$work/$target.log" |
      head -n 8 | sed 's/^/fuzz:   /'
    cp "$work/$target.log" "$findings/$target.log"
  fi
done
[ "$failed" -eq 0 ] || echo "fuzz: reproduce with $build/fuzz/TARGET-fuzz INPUT; logs in $findings/"
exit $failed
