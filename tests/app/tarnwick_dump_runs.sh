#!/usr/bin/env bash
# Command-line dumps (`tarnwick /u FILE`) of whole tarnwick processes over an
# earlier dump of that name: a run killed (SIGKILL) while the upload runs and
# a run whose upload fails midway leave the earlier file byte for byte; a
# run that completes replaces it with the whole dump, also through a link
# (the link stays and the file it names takes the dump). Each row has a
# program folder and a camera of its own; earlier.bin is the saved copy.
#   tarnwick_dump_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES
set -u
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

dump_bytes=1048576  # FlashSize 8 (Mbit)

# with_camera "SIMCAM OPTIONS" SCRIPT ARGS...: runs SCRIPT in the row's
# folder with ARGS, a simulated camera attached with the options, after an
# earlier dump.bin (and its copy earlier.bin) was put there.
with_camera() {
    local options="$1" script="$2"
    shift 2
    head -c 300000 /dev/urandom >"$dir/dump.bin"
    cp "$dir/dump.bin" "$dir/earlier.bin"
    script='cd "$1" && shift && mkdir -p -m 700 run || exit 125
        tool() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" ./tarnwick "$@"; }
        '"$script"
    # shellcheck disable=SC2086
    LIST="$list_devices" "$simcam" $options -- sh -c "$script" row "$dir" "$@"
}

show_row() {
    echo "--- rc: $(cat "$dir/rc" 2>/dev/null)"
    echo "--- stdout"; cat "$dir/stdout" 2>/dev/null
    echo "--- stderr"; tail -40 "$dir/stderr" 2>/dev/null
    echo "--- folder"; ls -la "$dir"
}

# The earlier dump is there as it was, and no other file holds any part of
# the new one.
earlier_kept() {
    cmp -s "$dir/earlier.bin" "$dir/dump.bin" && check ok || check fail "dump.bin is not the earlier dump"
    local others
    others="$(cd "$dir" && ls -A | grep -v -x -e tarnwick -e setting.ini -e run -e rc -e stdout -e stderr \
        -e devices -e dump.bin -e earlier.bin -e '.*\.log')"
    [ -z "$others" ] && check ok || check fail "left in the folder: $others"
}

settings=$'[SETTING]\nFlashSize=8'

# The tool itself (env execs it under the pid that is killed) is killed a
# second into the upload. Each of its 1024 UPLOAD blocks is answered after
# 20 ms at least: the whole upload would take 20 s, so even a loaded machine
# kills it midway.
fresh killed_mid_dump <<<"$settings"
with_camera "--upload-ms 20" \
    'env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" \
         ./tarnwick /u dump.bin >stdout 2>stderr &
     pid=$!
     i=0
     until grep -qF -- "Copying data from DFU device to PC" stderr 2>/dev/null; do
         i=$((i + 1))
         { [ "$i" -le 3000 ] && kill -0 "$pid" 2>/dev/null; } || break
         sleep 0.01
     done
     sleep 1
     kill -9 "$pid"; wait "$pid"; echo $? >rc
     "$LIST" >devices 2>&1'
holds stderr "Copying data from DFU device to PC"
lacks stderr "Received a total"
exit_is 137
earlier_kept

# The camera stalls the 60th UPLOAD block: the dump fails.
fresh failed_mid_dump <<<"$settings"
with_camera "--stall-upload 60" 'tool /u dump.bin >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1'
exit_is 74
holds stderr "LIBUSB_ERROR_PIPE"
earlier_kept

# A whole dump replaces the earlier file.
fresh dump_replaces <<<"$settings"
with_camera "" 'tool /u dump.bin >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1'
exit_is 0
size_is dump.bin "$dump_bytes"
! cmp -s "$dir/earlier.bin" "$dir/dump.bin" && check ok || check fail "dump.bin is still the earlier dump"
holds devices "APP Mode"

# A dump named through a link: the link stays, and the file it names takes
# the whole dump.
fresh dump_through_link <<<"$settings"
mkdir "$dir/d" "$dir/keep"
with_camera "" 'mv dump.bin keep/dump.bin && ln -s ../keep/dump.bin d/out || exit 125
    tool /u d/out >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1'
exit_is 0
[ "$(readlink "$dir/d/out")" = ../keep/dump.bin ] && check ok || check fail "d/out is no longer the link"
size_is keep/dump.bin "$dump_bytes"
! cmp -s "$dir/earlier.bin" "$dir/keep/dump.bin" && check ok || check fail "keep/dump.bin is still the earlier dump"
[ "$(ls -A "$dir/d")" = out ] && [ "$(ls -A "$dir/keep")" = dump.bin ] && check ok ||
    check fail "other files in d/ or keep/: $(ls -A "$dir/d" "$dir/keep")"

finish
