#!/usr/bin/env bash
# The updater's main job without hardware. Until the command-line updater exists this
# builds what exists and says so.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j "$(nproc)"
echo "Built what exists so far; the demo update arrives with the command-line updater."
