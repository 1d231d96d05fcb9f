#!/usr/bin/env bash
# The demo: builds the library and its tools, then runs one session against the built-in simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)"
if [ -x tools/demo/run-demo.sh ]; then
  exec bash tools/demo/run-demo.sh build/native
fi
echo "demo: the simulator and the console host are not built yet; the library and its tests are."
