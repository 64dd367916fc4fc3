#!/usr/bin/env bash
# Whole tarnwick processes run as root from a working folder that every
# account may write (1777), where another account (uid 65534) has put its
# own files under the names the settings give: the program folder's files
# are used, and nothing of that account is flashed or started.
#   tarnwick_planted_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES
set -u
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

show_row() {
    echo "--- rc"; cat "$dir/rc" 2>/dev/null
    echo "--- stdout"; cat "$dir/stdout" 2>/dev/null
    echo "--- stderr"; tail -30 "$dir/stderr" 2>/dev/null
    echo "--- devices"; cat "$dir/devices" 2>/dev/null
}

# string_program FILE MARKER: a string-update program that leaves MARKER in
# the row's folder and answers PASS in the Workspace (the program folder).
string_program() {
    printf '#!/bin/sh\ntouch "%s/%s"\nprintf PASS >"%s/SNUpdate_Result.txt"\n' "$dir" "$2" "$dir" >"$1"
    chmod 755 "$1"
}

if [ "$(id -u)" != 0 ]; then
    echo "skipped: the rows of another account's files need root"
    finish
    exit $?
fi

# The program folder holds fw.bin (release 0x0200) and snupdate; the
# working folder that account's fw.bin (release 0x0300, newer) and its own
# snupdate. The run starts in the working folder.
fresh working_folder_of_all <<'EOF'
[SETTING]
bin=fw.bin
OutputResult=1
[CONFIG]
UpdateSNTool=snupdate
UpdateSerialnumber=1
EOF
mkdir -p -m 700 "$dir/run"
mkdir -p "$dir/work"
chmod 1777 "$dir/work"
string_program "$dir/snupdate" program.ran
string_program "$dir/work/snupdate" planted.ran
script='cd "$1" &&
    "$MAKE" fw.bin 0x0200 4096 >/dev/null &&
    "$MAKE" work/fw.bin 0x0300 4096 >/dev/null &&
    chown 65534:65534 work/fw.bin work/snupdate || exit 125
    (cd work && timeout -s KILL 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        XDG_RUNTIME_DIR="$1/run" ../tarnwick /s /verbose >../stdout 2>../stderr; echo $? >../rc)
    "$LIST" >devices 2>&1'
MAKE="$make_firmware" LIST="$list_devices" "$simcam" -- sh -c "$script" row "$dir"
exit_is 0; file_is result.txt "Pass"; holds devices " rel 0200 "
[ -e "$dir/program.ran" ] && check ok || check fail "the program folder's snupdate never ran"
absent planted.ran

# The Workspace is a 1777 folder; the string program writes no answer, and
# while it runs that account puts "PASS" there under the answer's name: no
# answer of this run, so the update fails.
fresh planted_answer <<'EOF'
[SETTING]
bin=fw.bin
OutputResult=1
Workspace=ws
[CONFIG]
UpdateSNTool=planter
UpdateSerialnumber=1
EOF
mkdir -p -m 700 "$dir/run"
mkdir -p "$dir/ws"
chmod 755 "$top" "$dir"  # that account reaches the Workspace
chmod 1777 "$dir/ws"
printf '#!/bin/sh\nsetpriv --reuid=65534 --regid=65534 --clear-groups sh -c "printf PASS >%s/ws/SNUpdate_Result.txt"\n' \
    "$dir" >"$dir/planter"
chmod 755 "$dir/planter"
script='cd "$1" && "$MAKE" fw.bin 0x0200 4096 >/dev/null || exit 125
    timeout -s KILL 60 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        XDG_RUNTIME_DIR="$1/run" ./tarnwick /f "$1/fw.bin" /verbose >stdout 2>stderr; echo $? >rc'
MAKE="$make_firmware" "$simcam" -- sh -c "$script" row "$dir"
[ "$(cat "$dir/rc" 2>/dev/null)" != 0 ] && check ok || check fail "another account's answer passed the update"
holds stdout "Fail(ERROR_NO_RESULT_LOG))"
lacks ws/result.txt "Pass"

finish
