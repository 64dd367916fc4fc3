#!/usr/bin/env bash
# Builds everything and runs the main job against a simulated camera: a
# firmware file made for the camera is downloaded into it with a progress
# bar, and the camera comes back in run-time mode with the file's release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
bin=build/default/examples
build/default/tests/sim/simcam -- sh -c \
  '"$1/make_firmware" "$2" 0x0200 262144 && "$1/download" --detach-wait 1 "$2"' \
  demo "$bin" "$work/demo_firmware.bin"
