#!/usr/bin/env bash
# Command-line download jobs of whole tarnwick processes whose string
# updates follow the download, against a simulated camera: the verdict that
# the job leaves in the result files. Each row has a program folder and a
# camera of its own, fw.bin (4 KiB, release 0x0200) made for the camera, and
# a string-update program of its own (a small script in the row's folder).
#   tarnwick_verdict_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES
set -u
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

# with_camera SCRIPT: runs SCRIPT in the row's folder with a simulated
# camera attached; tool runs the copy of the tool there.
with_camera() {
    local script='cd "$1" &&
        "$MAKE" fw.bin 0x0200 4096 >/dev/null &&
        mkdir -p -m 700 run || exit 125
        tool() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" ./tarnwick "$@"; }
        '"$1"
    MAKE="$make_firmware" LIST="$list_devices" "$simcam" -- sh -c "$script" row "$dir"
}

show_row() {
    echo "--- stdout"; cat "$dir/stdout" 2>/dev/null
    echo "--- stderr"; tail -20 "$dir/stderr" 2>/dev/null
    echo "--- devices"; cat "$dir/devices" 2>/dev/null
}

# fresh_job NAME PROGRAM: a row whose download job updates the serial
# number (and the manufacturer when PROGRAM answers it) through PROGRAM, a
# shell script body run with the row's folder in $dir.
fresh_job() {
    fresh "$1" <<EOF
[SETTING]
bin=fw.bin
OutputResult=1
[CONFIG]
UpdateSNTool=$top/$1/program
UpdateManufacturer=$3
UpdateSerialnumber=1
EOF
    printf '#!/bin/sh\ndir="%s"\n%s\n' "$dir" "$2" >"$dir/program"
    chmod +x "$dir/program"
}

# After a genuine pass, the next job is killed while the program works on
# the serial number, after the camera was flashed and the manufacturer
# updated: no verdict stands, in neither result file.
fresh_job killed_in_string_update '
case "$3" in
0) printf PASS >"$dir/SNUpdate_Result.txt" ;;
*) [ -f "$dir/hang" ] || { printf PASS >"$dir/SNUpdate_Result.txt"; exit 0; }
   echo $$ >"$dir/program.pid.new" && mv "$dir/program.pid.new" "$dir/program.pid" && exec sleep 60 ;;
esac' 1
with_camera 'tool /s /verbose >stdout 2>stderr; echo $? >rc'
exit_is 0; file_is result.txt "Pass"; holds Result.txt "PASS"
touch "$dir/hang"
with_camera '
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" \
        ./tarnwick /s /verbose >stdout 2>stderr &
    pid=$!; k=0
    while [ ! -f program.pid ] && [ $k -lt 3000 ] && kill -0 $pid 2>/dev/null; do sleep 0.01; k=$((k + 1)); done
    kill -KILL $pid; wait $pid; echo $? >rc
    [ ! -f program.pid ] || kill "$(cat program.pid)"
    "$LIST" >devices 2>&1'
exit_is 137; holds devices " rel 0200 "
holds stdout "Update Manufacturer : PASS"; holds stdout "Update Serialnumber..."
absent result.txt; lacks Result.txt "PASS"

# The program's answer is read as its byte-order mark says: a failure word
# after a UTF-8 mark or in UTF-16LE with its mark fails the job after the
# camera was flashed; a pass word in UTF-16LE passes it. Without a mark,
# bytes that alternate with zero bytes are UTF-16 of that order, and a zero
# byte ends the text (no word fails). The word is logged as text. Each row:
# name, the answer's bytes (printf format), exit code, result.txt, the
# logged word.
while IFS='|' read -r name bytes code text word; do
    fresh_job "answer_$name" 'cp "$dir/answer" "$dir/SNUpdate_Result.txt"' 0
    # shellcheck disable=SC2059
    printf "$bytes" >"$dir/answer"
    with_camera 'tool /s /verbose >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1'
    exit_is "$code"; file_is result.txt "$text"; holds devices " rel 0200 "
    holds stdout "Update Serialnumber : $word"
done <<'EOF'
utf8_fail|\357\273\277FAIL\r\n|74|Fail,74|FAIL
utf16le_fail|\377\376F\000A\000I\000L\000\r\000\n\000|74|Fail,74|FAIL
utf16le_pass|\377\376P\000A\000S\000S\000|0|Pass|PASS
utf16le_no_mark_fail|F\000A\000I\000L\000\r\000\n\000|74|Fail,74|FAIL
utf16le_no_mark_pass|P\000A\000S\000S\000|0|Pass|PASS
utf16be_no_mark_fail|\000F\000A\000I\000L|74|Fail,74|FAIL
leading_zero_byte|\000FAIL\r\n|74|Fail,74|
EOF

# An answer that is a FIFO (left by the program in the Workspace, or found
# in the working folder when the Workspace has none) is no answer: the job
# ends within the time limit with the open's error (EINVAL) after the camera
# was flashed. Each row: name, the program's body, whether a FIFO waits in
# the working folder.
while IFS='|' read -r name program fifo_in_cwd; do
    fresh_job "answer_fifo_$name" "$program" 0
    mkdir -p "$dir/cwd"
    [ "$fifo_in_cwd" = no ] || mkfifo "$dir/cwd/SNUpdate_Result.txt"
    with_camera '(cd cwd && timeout -s KILL 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            XDG_RUNTIME_DIR="$PWD/../run" ../tarnwick /s /verbose >../stdout 2>../stderr; echo $? >../rc)
        "$LIST" >devices 2>&1'
    exit_is 22; file_is result.txt "Fail,22"; holds devices " rel 0200 "
    holds stdout "Update Serialnumber Fail(ERROR_NO_RESULT_LOG))"
done <<'EOF'
in_workspace|mkfifo "$dir/SNUpdate_Result.txt"|no
in_working_folder|true|yes
EOF

finish
