#!/usr/bin/env bash
# Exit codes of whole tarnwick processes: command-line runs end with their
# job's result and open no window (no display is given to them).
#   tarnwick_exit_codes.sh TARNWICK SIMCAM
set -u
tarnwick="$1"
simcam="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp "$tarnwick" "$work/tarnwick"   # a program folder of its own: no settings file
mkdir -m 700 "$work/run"          # and windows and a single-instance lock of its own
export XDG_RUNTIME_DIR="$work/run"
passed=0
failed=0

expect() {
    local want="$1"; shift
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" >"$work/out" 2>&1
    local got=$?
    if [ "$got" -ne "$want" ]; then
        echo "FAIL: $* exited $got, expected $want"
        cat "$work/out"
        failed=$((failed + 1))
    else
        echo "ok: $* -> $got"
        passed=$((passed + 1))
    fi
}

expect 6 "$work/tarnwick" /find_device:1:2:3
expect 6 "$work/tarnwick" -find_device 1:2:3
expect 0 "$simcam" --dfu --vid 0x1234 --pid 0x5678 -- "$work/tarnwick" /find_device:1234:5678:0
expect 6 "$work/tarnwick" /s               # no camera: device not found
expect 2 "$work/tarnwick" /quillmarrowed   # the token dialog gets no window here: cancelled

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
