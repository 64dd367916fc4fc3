#!/usr/bin/env bash
# Whole tarnwick processes against simulated cameras: a job writes only the
# camera, the image and the flash size that were asked for. Each row runs in
# a program folder of its own (its setting.ini and single-instance lock)
# with a fresh camera and checks the exit code, what the tool printed (the
# update library's lines on standard error: the erase size, the bytes
# copied) and the camera afterwards.
#   tarnwick_scope_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES
set -u
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

# run CAMERA SCRIPT [ARGS...]: SCRIPT runs in the row's folder with ARGS
# and a camera attached ("camera": run-time mode, "dfu": DFU mode). It has
# $MAKE (make_firmware OUTPUT RELEASE SIZE [VID PID]), $vid (the camera's
# vendor id in hex, as listed) and job ARGS... (the tool in this folder
# without a display, leaving rc, stdout and stderr). Then the cameras are
# listed into "devices".
run() {
    local options=""
    [ "$1" = dfu ] && options="--dfu"
    local script="$2"
    shift 2
    # shellcheck disable=SC2086
    MAKE="$make_firmware" LIST="$list_devices" "$simcam" $options -- sh -c 'cd "$1" && shift &&
        vid="$("$LIST" | sed -n "s/^\([0-9a-f]\{4\}\):.*/\1/p" | head -n 1)" &&
        mkdir -p -m 700 run &&
        job() {
            env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" ./tarnwick "$@" \
                >stdout 2>stderr
            echo $? >rc
        }
        '"$script"'
        "$LIST" >devices 2>&1' row "$dir" "$@"
}

show_row() {
    echo "--- stdout"; cat "$dir/stdout" 2>/dev/null
    echo "--- stderr"; grep -v "Copy :" "$dir/stderr" 2>/dev/null | tail -20
}
exit_is_not() {
    local got
    got="$(cat "$dir/rc" 2>/dev/null)"
    [ -n "$got" ] && [ "$got" != "$1" ] && check ok || check fail "exit code \"$got\", expected a failure"
}
# sent_nothing: the update library copied no byte into a camera.
sent_nothing() { lacks stderr "Copy :"; }
# erased MBIT: one erase of MBIT Mbit, its image (4 KiB header and the
# area) copied whole.
erased() {
    holds stderr "Erase $1 Mbit flash!!"
    holds stderr "Copy : $((4096 + $1 * 131072))/$((4096 + $1 * 131072))"
    [ "$(grep -c "Mbit flash!!" "$dir/stderr")" = 1 ] && check ok || check fail "not exactly one erase"
}

# A relative path of more than 259 characters below the program folder.
long="$(printf 'd%.0s' $(seq 100))/$(printf 'e%.0s' $(seq 100))/$(printf 'f%.0s' $(seq 70))"

# -- Command-line values longer than 259 characters are taken whole.

# /f with a long path downloads that file, never the one setting.ini names.
fresh long_f <<<$'[SETTING]\nbin=fw.bin\nOutputResult=1'
run camera '"$MAKE" fw.bin 0x0200 4096 >/dev/null && mkdir -p "$(dirname "$1")" &&
    "$MAKE" "$1" 0x0300 4096 >/dev/null && job "/f:$1" /verbose' "$long/fw.bin"
exit_is 0; holds devices " rel 0300 "
# A long /f path that names no file sends nothing at all.
fresh long_f_missing <<<$'[SETTING]\nbin=fw.bin\nOutputResult=1'
run camera '"$MAKE" fw.bin 0x0200 4096 >/dev/null && job "/f:$1" /verbose' "$long/none.bin"
exit_is_not 0; holds devices " rel 0100 "; sent_nothing; lacks stdout "0x0 : Success"
# /u with a long name dumps into that file.
fresh long_u <<<$'[SETTING]\nFlashSize=1'
run camera 'mkdir -p "$(dirname "$1")" && job "/u:$1"' "$long/dump.bin"
exit_is 0; size_is "$long/dump.bin" 131072; absent upload.sfw
# /modulever with a long name writes the answer there.
fresh long_modulever <<<""
run camera 'mkdir -p "$(dirname "$1")" && job "/modulever:$1"' "$long/ver.txt"
exit_is 0; file_is "$long/ver.txt" "0x0100"
# /ini with a long name reads that settings file (in the program folder).
fresh long_ini <<<$'[SETTING]\nbin=fw.bin'
run camera '"$MAKE" fw.bin 0x0200 4096 >/dev/null && "$MAKE" fw3.bin 0x0300 4096 >/dev/null &&
    mkdir -p "$(dirname "$1")" && printf "[SETTING]\nbin=fw3.bin\n" >"$1" && job /s "/ini:$1"' \
    "$long/other.ini"
exit_is 0; holds devices " rel 0300 "

# -- Erase size: the smaller of the flash the camera reported and FlashSize;
# without a reported size the library's 4 Mbit, or FlashSize when smaller;
# no size, no erase.

# FlashSize 0 (and 256, which a byte keeps as 0) refuses the erase job.
for size in 0 256; do
    fresh "erase_flashsize_$size" <<<$'[SETTING]\nOutputResult=1\nFlashSize='"$size"
    run camera 'job /erase:73052 /verbose'
    exit_is 81; holds stdout "Erase refused"; sent_nothing
done
# The camera reports 8 Mbit: FlashSize 2 erases 2 Mbit.
fresh erase_flashsize_2 <<<$'[SETTING]\nFlashSize=2'
run camera 'job /erase:73052 /verbose'
exit_is 0; erased 2
# A camera in DFU mode reports no size: FlashSize 8 erases 4 Mbit, FlashSize
# 2 and 1 erase their own size.
for size in 8 2 1; do
    fresh "erase_dfu_mode_$size" <<<$'[SETTING]\nFlashSize='"$size"
    run dfu 'job /erase:73052 /verbose'
    exit_is 0; erased $((size < 4 ? size : 4))
done
# What the camera holds afterwards: a 6 Mbit image is downloaded, the
# camera sent back into DFU mode and erased with FlashSize 8; a dump of
# 8 Mbit then shows the first 4 Mbit erased and the image behind them.
fresh erase_dfu_mode_extent <<<$'[SETTING]\nbin=fw.bin\nFlashSize=8\n[DEBUG]\nDetach=1'
run dfu '"$MAKE" fw.bin 0x0200 786432 >/dev/null && head -c 786432 fw.bin >image && job /f &&
    job /detach:52937 && "$LIST" >detached && job /erase:73052 /verbose && cp stderr erase.stderr &&
    job /u:dump.bin'
exit_is 0; lacks detached ":0b22 "; holds erase.stderr "Erase 4 Mbit flash!!"; size_is dump.bin 1048576
[ "$(head -c 524288 "$dir/dump.bin" | LC_ALL=C tr -d '\377' | wc -c)" = 0 ] && check ok ||
    check fail "the first 4 Mbit are not erased"
cmp -s <(tail -c +524289 "$dir/dump.bin" | head -c 262144) <(tail -c +524289 "$dir/image") && check ok ||
    check fail "the image behind the erased 4 Mbit is not kept"
# The whole erase before a download (AnyBinary, a file for another product):
# FlashSize 0 refuses it and nothing is written; a camera in DFU mode
# erases FlashSize.
fresh whole_erase_flashsize_0 <<<$'[SETTING]\nbin=fw.bin\nOutputResult=1\nAnyBinary=1\nFlashSize=0'
run camera '"$MAKE" fw.bin 0x0200 4096 "0x$vid" 0x0B99 >/dev/null && job /f /verbose'
exit_is 81; holds stdout "Erase refused"; sent_nothing; holds devices " rel 0100 "
fresh whole_erase_dfu_mode <<<$'[SETTING]\nbin=fw.bin\nAnyBinary=1\nFlashSize=1'
run dfu '"$MAKE" fw.bin 0x0200 4096 "0x$vid" 0x0B99 >/dev/null && job /f /verbose'
holds stdout "==========P=R=E=P=A=R=I=N=G=========="; erased 1

# -- The string-update program's answer decides the update: after a good
# download, an answer "FAIL" or an empty answer file fails the run with
# "I/O error" (74) in the summary, the exit code and both result files.
# The camera keeps its new release.
for answer in FAIL ""; do
    fresh "strings_answer_${answer:-empty}" <<<$'[SETTING]\nbin=fw.bin\nOutputResult=1'
    printf '#!/bin/sh\nprintf "%s" >"%s/SNUpdate_Result.txt"\n' "$answer" "$dir" >"$dir/program"
    chmod +x "$dir/program"
    printf '[CONFIG]\nUpdateSNTool=%s\nUpdateSerialnumber=1\n' "$dir/program" >>"$dir/setting.ini"
    printf 'Pass' >"$dir/result.txt"
    printf 'PASS' >"$dir/Result.txt"
    run camera '"$MAKE" fw.bin 0x0200 4096 >/dev/null && job /s /verbose'
    exit_is 74; file_is result.txt "Fail,74"; holds Result.txt "FAIL"; lacks Result.txt "PASS"
    holds devices " rel 0200 "; holds stdout "Update Serialnumber : $answer"
    [ "$(grep -c "0x4A : I/O error" "$dir/stdout")" = 3 ] && check ok || check fail "not three summary lines"
    lacks stdout "0x0 : Success"
done

# -- Device sets: a failed load leaves nothing of an earlier file to send.
# Entry 2 matches first and keeps its file (release 0x0050) in memory; the
# download is refused (not newer); the retry's rescan matches entry 1 (its
# ids with any BCD, once an entry has matched), whose file does not load:
# its load result (66) ends the job.
fresh device_set <<<$'[SETTING]\nOutputResult=1\nFindDeviceInSet=1\nSkipSameFW=1\nFailRetry=1\nRetryTimes=1'
run camera 'printf "[DEVICE]\nDeviceSetCount=2\n" >>setting.ini &&
    printf "VID_%s=%s\nPID_%s=0B22\nBCD_%s=%s\nBIN_%s=%s\n" 1 "$vid" 1 1 0999 1 missing.bin 2 "$vid" 2 2 0100 2 fw.bin \
        >>setting.ini &&
    "$MAKE" fw.bin 0x0050 4096 >/dev/null && job /f /verbose'
holds stdout "No need to update."; holds stdout "** Please load firmware binary **"
exit_is 66; holds devices " rel 0100 "; sent_nothing; lacks stdout "0x0 : Success"

finish
