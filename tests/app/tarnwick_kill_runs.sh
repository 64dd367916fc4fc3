#!/usr/bin/env bash
# Command-line runs of whole tarnwick processes after a run that was killed
# (SIGKILL) while it flashed a simulated camera, and against a camera that
# such a run left waiting for its USB reset after the manifestation: the
# next run flashes the camera. Each row has a program folder and a camera of
# its own; fw.bin (64 KiB) is made for the camera first.
#   tarnwick_kill_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES
set -u
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

# with_camera "SIMCAM OPTIONS" RELEASE SCRIPT ARGS...: runs SCRIPT in the
# row's folder with ARGS, a simulated camera attached with the options.
with_camera() {
    local options="$1" release="$2" script="$3"
    shift 3
    script='cd "$1" && shift &&
        "$MAKE" fw.bin "$RELEASE" 65536 >/dev/null &&
        mkdir -p -m 700 run || exit 125
        tool() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" ./tarnwick "$@"; }
        '"$script"
    # shellcheck disable=SC2086
    MAKE="$make_firmware" RELEASE="$release" LIST="$list_devices" \
        "$simcam" $options -- sh -c "$script" row "$dir" "$@"
}

# killed_then_run "SIMCAM OPTIONS" RELEASE MARK: `tarnwick /s` runs until its
# log on stderr shows MARK, is killed with SIGKILL (rc.1, stdout.1,
# stderr.1, the cameras then in devices.1), then `tarnwick /s` runs again
# (rc.2, stdout.2, stderr.2, the cameras then in devices).
killed_then_run() {
    with_camera "$1" "$2" \
        'env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" \
             ./tarnwick /s >stdout.1 2>stderr.1 &
         pid=$!
         i=0
         until grep -qF -- "$1" stderr.1 2>/dev/null; do
             i=$((i + 1))
             { [ "$i" -le 3000 ] && kill -0 "$pid" 2>/dev/null; } || break
             sleep 0.01
         done
         kill -9 "$pid"; wait "$pid"; echo $? >rc.1
         "$LIST" >devices.1 2>&1
         tool /s >stdout.2 2>stderr.2; echo $? >rc.2
         "$LIST" >devices 2>&1' "$3"
}

show_row() {
    show_outputs 40
    echo "--- devices"; cat "$dir"/devices* 2>/dev/null
}

# The first run was killed where it was meant to be, with the camera in DFU
# mode; the second flashed the camera, whose interface the killed run had
# claimed, and left it in run-time mode with the new release.
killed_run_then_flashed() {
    holds stderr.1 "$1"
    exit_is 137 rc.1
    holds devices.1 "DFU Mode"
    exit_is 0 rc.2
    file_is result.txt "Pass"
    lacks stderr.2 "Cannot claim interface"
    holds devices "APP Mode"; holds devices " rel 0200 "
}

result=$'[SETTING]\nbin=fw.bin\nOutputResult=1'

# Killed between two blocks: the next run aborts the unfinished download.
fresh killed_mid_download <<<"$result"
killed_then_run "--poll-ms 20" 0x0200 "Copy : 8192/65536"
killed_run_then_flashed "Copy : 8192/65536"
holds stderr.2 "aborting previous incomplete transfer"

# Killed during the manifestation: the next run polls it to its end, finds
# the camera waiting for its reset, resets it and flashes it.
fresh killed_in_manifestation <<<"$result"
killed_then_run "--poll-ms 20 --manifest-polls 4" 0x0200 "state(7) = dfuMANIFEST"
killed_run_then_flashed "state(7) = dfuMANIFEST"
holds stderr.2 "dfuMANIFEST-WAIT-RESET, resetting USB"

# A camera attached waiting for its reset is reset, found again and flashed.
fresh waiting_for_reset <<<"$result"
with_camera "--wait-reset" 0x0300 \
    'tool /f fw.bin >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1'
exit_is 0
file_is result.txt "Pass"
holds stderr "dfuMANIFEST-WAIT-RESET, resetting USB"
holds devices "APP Mode"; holds devices " rel 0300 "

finish
