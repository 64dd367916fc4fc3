#!/usr/bin/env bash
# examples/download with simulated cameras:
#   download_example.sh DOWNLOAD MAKE_FIRMWARE SIMCAM
# Two cameras and no --port: refused (exit 2), each camera listed with its
# port path and serial, neither written. Two cameras with --port: only that
# one gets the firmware. One camera without --port: it gets the firmware.
set -uo pipefail
download="$(realpath "$1")"
make_firmware="$(realpath "$2")"
simcam="$(realpath "$3")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The firmware takes its ids from a simulated camera.
"$simcam" -- "$make_firmware" "$work/fw.bin" 0x0321 8192 >/dev/null || exit 1

passed=0
failed=0
check() {  # check WHAT CONDITION-COMMAND...
    local what="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
        sed 's/^/  | /' "$work/out"
    fi
}

# run CAMERAS ARGS...: the example under simcam; its status in $status.
run() {
    local cameras="$1"
    shift
    "$simcam" --cameras "$cameras" -- "$download" --detach-wait 0 "$@" "$work/fw.bin" >"$work/out" 2>&1
    status=$?
}

run 2
check "two cameras, no --port: refused with 2 (got $status)" test "$status" -eq 2
check "each camera listed with its port path and serial" \
    sh -c "grep -q 'port 1-1 .*serial SIM0001' '$work/out' && grep -q 'port 1-2 .*serial SIM0002' '$work/out'"
check "no download started" sh -c "! grep -q 'Downloading' '$work/out'"

run 2 --port 1-2
check "two cameras, --port 1-2: downloaded (got $status)" test "$status" -eq 0
check "only the camera on 1-2 has the new release" \
    sh -c "sed -n '/^After:/,\$p' '$work/out' | grep -q 'release 0321  port 1-2 .*SIM0002' &&
           ! sed -n '/^After:/,\$p' '$work/out' | grep -q 'release 0321  port 1-1 '"

run 1
check "one camera, no --port: downloaded (got $status)" test "$status" -eq 0
check "the camera has the new release" sh -c "sed -n '/^After:/,\$p' '$work/out' | grep -q 'release 0321  port 1-1 '"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
