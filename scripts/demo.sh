#!/usr/bin/env bash
# Builds everything and runs the tool's main job unattended: a firmware file
# is made for a simulated run-time camera, and tarnwick downloads it as a
# command-line job. Shows the tool's console output, its exit code and
# result.txt, and the camera back in run-time mode with the new release.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The tool in a folder of its own, with the settings file beside it: the
# firmware file to download and result.txt written into the same folder.
# /verbose echoes the tool's log lines to the console; its debug log (standard
# error) goes to debug.log there.
cp build/default/bin/tarnwick "$work/"
printf '[SETTING]\nbin=demo_firmware.bin\nOutputResult=1\n' >"$work/setting.ini"
# The tool's windows and single-instance lock, in a runtime folder of its own.
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run"

build/default/tests/sim/simcam -- sh -c '
  examples="$1"; work="$2"
  echo "== The camera before:"
  "$examples/list_devices"
  "$examples/make_firmware" "$work/demo_firmware.bin" 0x0200 262144
  echo
  echo "== tarnwick /s /verbose (settings: $(tr "\n" " " <"$work/setting.ini"))"
  status=0
  (cd "$work" && ./tarnwick /s /verbose 2>debug.log) || status=$?
  echo
  echo "== Exit code: $status"
  echo "== result.txt: $(cat "$work/result.txt")"
  echo
  echo "== The camera after:"
  "$examples/list_devices"
  exit "$status"
' demo build/default/examples "$work"
