#!/usr/bin/env bash
# Whole tarnwick processes: the find_device probe leaves its own result on
# every path (also when no private folder can be had), the templated result
# file never takes the place of a file the run uses, and a result.txt that
# is a FIFO or a link is neither waited on nor written through. Each row has
# a program folder of its own; a row with a camera makes fw.bin (release
# 0x0200) for it first and keeps a copy in fw.orig.
#   tarnwick_probe_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES
set -u
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

# run CAMERA PRIVATE ARGS...: the tool runs once with ARGS in the row's
# folder, without a display, and must end within a minute (rc 124 or 137
# otherwise); then the cameras are listed. CAMERA "camera" attaches a
# simulated camera, "none" nothing. PRIVATE "own" gives the run a private
# folder of its own, "none" leaves it none (no runtime folder, no home, a
# temp folder open to every user). Leaves rc, stdout, stderr and devices.
run() {
    local camera="$1" private="$2"
    shift 2
    local script='cd "$1" && shift &&
        { [ -z "$MAKE" ] || { "$MAKE" fw.bin 0x0200 4096 >/dev/null && cp fw.bin fw.orig; }; } &&
        mkdir -p -m 700 run && mkdir -p opentmp && chmod 777 opentmp || exit 125
        if [ "$PRIVATE" = own ]; then
            set -- env XDG_RUNTIME_DIR="$PWD/run" "$@"
        else
            set -- env -u XDG_RUNTIME_DIR HOME=/nonexistent TMPDIR="$PWD/opentmp" "$@"
        fi
        timeout -s KILL 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" >stdout 2>stderr
        echo $? >rc
        "$LIST" >devices 2>&1'
    if [ "$camera" = camera ]; then
        MAKE="$make_firmware" PRIVATE="$private" LIST="$list_devices" \
            "$simcam" -- sh -c "$script" row "$dir" ./tarnwick "$@"
    else
        MAKE="" PRIVATE="$private" LIST="$list_devices" sh -c "$script" row "$dir" ./tarnwick "$@"
    fi
}

show_row() {
    echo "--- rc"; cat "$dir/rc" 2>/dev/null
    echo "--- stdout"; cat "$dir/stdout" 2>/dev/null
    echo "--- stderr"; tail -30 "$dir/stderr" 2>/dev/null
    echo "--- devices"; cat "$dir/devices" 2>/dev/null
}

result=$'[SETTING]\nbin=fw.bin\nOutputResult=1'

# A three-part find_device text with parts that are no hex digits probes
# for no camera, also with one attached: no window, no "any device".
fresh probe_malformed_part <<<"$result"
printf 'Pass' >"$dir/result.txt"
run camera own /find_device:0x2fe3:0x0b22:0x0100
exit_is 6; file_is result.txt "Fail,6"
holds stderr 'part 1 "0x2fe3" is no 16-bit hex number: no device'

# Without a private folder a job, the probe among them, still leaves its
# code; with MultiInstance=1 the run needs none and goes on.
for args in /s /find_device:1:2:3; do
    fresh "no_private_folder_${args//[\/:]/_}" <<<"$result"
    printf 'Pass' >"$dir/result.txt"
    run none none "$args"
    exit_is 70; file_is result.txt "Fail,70"
done
fresh no_private_folder_multi_instance <<<"$result"$'\nMultiInstance=1'
printf 'Pass' >"$dir/result.txt"
run none none /find_device:1:2:3
exit_is 6; file_is result.txt "Fail,6"

# The templated file never replaces a file of the run: the firmware stays
# and is flashed, result.txt keeps the run's own verdict.
fresh result_file_is_firmware <<<"$result"$'\n[RESULT]\nFilename=fw.bin'
run camera own /s
exit_is 0; file_is result.txt "Pass"; holds devices " rel 0200 "
cmp -s "$dir/fw.bin" "$dir/fw.orig" && check ok || check fail "fw.bin changed"
holds stderr 'Result file "fw.bin" refused (the firmware file)'
fresh result_file_is_result_txt <<<"$result"$'\n[RESULT]\nFilename=result.txt'
run camera own /s
exit_is 0; file_is result.txt "Pass"

# A result.txt that the job may not remove (the program folder is root's,
# the job runs as user 65534): a FIFO is not waited on; a link to a file
# outside stays, and the file it leads to takes the verdict.
if [ "$(id -u)" = 0 ]; then
    chmod 755 "$top"
    for kind in fifo link; do
        fresh "result_txt_${kind}_not_removable" <<<"$result"
        chmod 755 "$dir"
        mkdir -p -m 700 "$dir/run" "$dir/tmp"
        printf 'kept' >"$dir/outside"
        chown 65534:65534 "$dir/run" "$dir/tmp" "$dir/outside"
        if [ "$kind" = fifo ]; then mkfifo -m 666 "$dir/result.txt"; else ln -s "$dir/outside" "$dir/result.txt"; fi
        (cd "$dir" && timeout -s KILL 60 setpriv --reuid=65534 --regid=65534 --clear-groups \
            env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$dir/run" TMPDIR="$dir/tmp" \
            ./tarnwick /s >stdout 2>stderr; echo $? >rc)
        exit_is 6
        if [ "$kind" = fifo ]; then
            file_is outside "kept"
        else
            file_is outside "Fail,6"
            [ -L "$dir/result.txt" ] && check ok || check fail "the link is gone"
        fi
    done
else
    echo "skipped: the rows of a result.txt the job may not remove need root"
fi

finish
