#!/usr/bin/env bash
# The demo: builds the library and its tools, then runs one session against the built-in simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"
exec bash tools/demo/run-demo.sh build/native
