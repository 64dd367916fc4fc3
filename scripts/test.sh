#!/usr/bin/env bash
# Builds everything and runs the whole test suite (preset "default", or the one given).
# ZELM_WERROR=ON in the environment builds with warnings as errors (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
scripts/install-deps.sh
cmake --preset "$preset" -DZELM_WERROR="${ZELM_WERROR:-OFF}" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
