#!/usr/bin/env bash
# Builds everything and runs the main job against simulated cameras.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
exec build/default/tests/sim/simcam --cameras 3 -- build/default/examples/list_devices
