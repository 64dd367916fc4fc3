#!/usr/bin/env bash
# Command-line runs of whole tarnwick processes against a simulated run-time
# camera: each row runs the tool in a program folder of its own (its
# setting.ini, result.txt and single-instance lock) with a fresh camera (a
# row may run it several times against that camera), and checks the exit
# code, what the tool printed, the result file and the camera afterwards.
#   tarnwick_silent_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES STAND_IN MAKE_PACKAGE
set -u
stand_in="$(realpath "$5")"
# Writes a package into the row's copy of the tool (in a row's script).
PACKAGE="$(realpath "$6")"
export PACKAGE
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

# with_camera CAMERA RELEASE SCRIPT ARGS...: runs SCRIPT in the row's folder
# with ARGS. CAMERA "camera" attaches a simulated camera, "chip57" one with a
# "57" chip, "chip57_dfu" that one in DFU mode, "none" nothing; with a camera
# fw.bin of RELEASE is made for it first.
with_camera() {
    local camera="$1" release="$2" script="$3"
    shift 3
    script='cd "$1" && shift &&
        { [ "$MAKE" = "" ] || "$MAKE" fw.bin "$RELEASE" 4096 >/dev/null; } &&
        mkdir -p -m 700 run &&
        tool() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" ./tarnwick "$@"; } &&
        '"$script"
    local options
    case "$camera" in
    camera) options="" ;;
    chip57) options="--ic-type 0x6F" ;;
    chip57_dfu) options="--dfu --ic-type 0x6F" ;;
    *)
        MAKE="" RELEASE="" LIST="$list_devices" sh -c "$script" row "$dir" "$@"
        return
        ;;
    esac
    # shellcheck disable=SC2086
    MAKE="$make_firmware" RELEASE="$release" LIST="$list_devices" \
        "$simcam" $options -- sh -c "$script" row "$dir" "$@"
}

# run CAMERA RELEASE ARGS...: the tool runs with ARGS in its folder, then the
# cameras are listed. Leaves rc, stdout, stderr and devices in the folder.
run() {
    local camera="$1" release="$2"
    shift 2
    with_camera "$camera" "$release" \
        'tool "$@" >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1' "$@"
}

# steps CAMERA RELEASE "ARGS" "ARGS"...: the tool runs once for each ARGS (its
# words), one after the other with the same camera. Run k leaves rc.k,
# stdout.k, stderr.k, and its Dump.bin as dump.k.bin.
steps() {
    local camera="$1" release="$2"
    shift 2
    with_camera "$camera" "$release" \
        'k=0; for words in "$@"; do
             k=$((k + 1)); tool $words >stdout.$k 2>stderr.$k; echo $? >rc.$k
             [ ! -f Dump.bin ] || mv Dump.bin dump.$k.bin
         done' "$@"
}

show_row() {
    local out
    for out in "$dir"/stdout*; do
        echo "--- $(basename "$out")"; cat "$out" 2>/dev/null
        echo "--- stderr${out#"$dir"/stdout}"; tail -20 "$dir/stderr${out#"$dir"/stdout}" 2>/dev/null
    done
}
last_line_is() {  # FILE TEXT: the last line (the library prints lines of its own before)
    [ "$(tail -n 1 "$dir/$1" 2>/dev/null)" = "$2" ] && check ok || check fail "$1 does not end in \"$2\""
}
erased_from() {  # FILE OFFSET: every byte from OFFSET (from 0) on is 0xFF
    [ -f "$dir/$1" ] && [ "$(tail -c +$(($2 + 1)) "$dir/$1" | LC_ALL=C tr -d '\377' | wc -c)" = 0 ] &&
        check ok || check fail "$1 is not erased from byte $2 on"
}
count_is() {  # FILE TEXT N: N lines of the file hold TEXT
    local got
    got="$(grep -cF -- "$2" "$dir/$1" 2>/dev/null)"
    [ "$got" = "$3" ] && check ok || check fail "$1 holds \"$2\" $got times, expected $3"
}

# An earlier run's verdict in both result files: result.txt beside the
# tool and the templated file (Result.txt by default).
pass_before=$'\357\273\277PASS\r\n\r\n'
seed_pass() {
    printf 'Pass' >"$dir/result.txt"
    printf '%s' "$pass_before" >"$dir/Result.txt"
}
# Both result files hold this run's failure CODE.
results_fail() {
    file_is result.txt "Fail,$1"
    holds Result.txt "FAIL"; lacks Result.txt "PASS"
}
# Both result files are as seeded.
results_untouched() {
    file_is result.txt "Pass"
    [ "$(cat "$dir/Result.txt"; echo .)" = "$pass_before." ] && check ok || check fail "Result.txt changed"
}
# A string-update program that answers "PASS" for the updates whose
# -snaddr is one of the given numbers, and writes nothing for the others.
answering_program() {
    printf '#!/bin/sh\ncase " %s " in *" $3 "*) printf PASS >"%s/SNUpdate_Result.txt" ;; esac\n' \
        "$*" "$dir" >"$dir/program"
    chmod +x "$dir/program"
}

result=$'[SETTING]\nbin=fw.bin\nOutputResult=1'

# Download of a newer release: the camera is back in run-time mode with it.
fresh download <<<"$result"
run camera 0x0200 /s
exit_is 0; file_is result.txt "Pass"
holds devices " rel 0200 "; lacks stdout "Success"   # quiet without /verbose

# Download, then both USB strings through the string-update program.
fresh strings <<EOF
$result
ReworkSerialNumber=1
[CONFIG]
UpdateSNTool=$stand_in
UpdateManufacturer=1
UpdateSerialnumber=1
EOF
ZELM_STAND_IN_RECORD="$dir/record" ZELM_STAND_IN_ANSWER="$dir/SNUpdate_Result.txt" \
    run camera 0x0200 /s /verbose
exit_is 0; file_is result.txt "Pass"; file_is SNUpdate_Result.txt "PASS"
holds stdout "Update Manufacturer : PASS"; holds stdout "Update Serialnumber : PASS"
holds stdout 'Rework Serialnumber "SIM0001"...'
# The last run's argv: one element per word, the serial string as given.
[ "$(tr '\0' ' ' <"$dir/record" | sed 's/^[^ ]* [^ ]* //')" = "-s -snaddr 1 -sn SIM0001 " ] && check ok ||
    check fail "string program argv: $(tr '\0' ' ' <"$dir/record")"

# A string-update program that cannot be started fails the job after the
# download.
fresh strings_missing <<EOF
$result
[CONFIG]
UpdateSNTool=$top/no_such_program
UpdateSerialnumber=1
EOF
seed_pass
run camera 0x0200 /s /verbose
exit_is 2; results_fail 2; holds devices " rel 0200 "
holds stdout "Update Serialnumber Fail(ERROR_FILE_NOT_FOUND)"
# One summary, after the updates, with the run's result.
count_is stdout "0x2 : " 3; lacks stdout "0x0 : Success"
[ "$(grep -n "Update Serialnumber Fail" "$dir/stdout" | head -1 | cut -d: -f1)" -lt \
    "$(grep -n "0x2 : " "$dir/stdout" | head -1 | cut -d: -f1)" ] && check ok || check fail "summary before the update"

# A string-update program that another account could have put in place is
# not started: the job fails after the download as when the program cannot
# be started, and says why. Such a program: another account's, or one of
# ours in a folder that others may write and that is not sticky.
if [ "$(id -u)" = 0 ]; then
    fresh strings_other_accounts_program <<<"$result"
    answering_program 1
    chown 65534:65534 "$dir/program"
    printf '[CONFIG]\nUpdateSNTool=%s\nUpdateSerialnumber=1\n' "$dir/program" >>"$dir/setting.ini"
    seed_pass
    run camera 0x0200 /s /verbose
    exit_is 2; results_fail 2; holds devices " rel 0200 "
    holds stdout "Update Serialnumber Fail(ERROR_FILE_NOT_FOUND)"
    holds stdout "Not started: $dir/program belongs to user 65534"
    absent SNUpdate_Result.txt
fi
fresh strings_program_in_open_folder <<<"$result"
answering_program 1
mkdir "$dir/open"; chmod 0777 "$dir/open"; mv "$dir/program" "$dir/open/program"
printf '[CONFIG]\nUpdateSNTool=%s\nUpdateSerialnumber=1\n' "$dir/open/program" >>"$dir/setting.ini"
seed_pass
run camera 0x0200 /s /verbose
exit_is 2; results_fail 2
holds stdout "Update Serialnumber Fail(ERROR_FILE_NOT_FOUND)"
holds stdout "Not started: the folder $dir/open may be written by others and is not sticky (mode 0777)"
absent SNUpdate_Result.txt

# The run's result is its first failure: a manufacturer update that gets no
# answer is not undone by a serial-number update that is answered. An
# answer file an earlier run left in the Workspace is no answer: it is
# removed before the program starts.
fresh strings_first_failure <<<"$result"
answering_program 1
printf '[CONFIG]\nUpdateSNTool=%s\nUpdateManufacturer=1\nUpdateSerialnumber=1\n' "$dir/program" >>"$dir/setting.ini"
printf 'PASS' >"$dir/SNUpdate_Result.txt"
seed_pass
run camera 0x0200 /s /verbose
exit_is 2; results_fail 2; holds devices " rel 0200 "
holds stdout "Update Manufacturer Fail(ERROR_NO_RESULT_LOG))"; holds stdout "Update Serialnumber : PASS"
count_is stdout "0x2 : " 3; lacks stdout "0x0 : Success"
# Each update succeeds only with an answer of its own run.
fresh strings_both_answered <<<"$result"
answering_program 0 1
printf '[CONFIG]\nUpdateSNTool=%s\nUpdateManufacturer=1\nUpdateSerialnumber=1\n' "$dir/program" >>"$dir/setting.ini"
run camera 0x0200 /s /verbose
exit_is 0; file_is result.txt "Pass"; count_is stdout "0x0 : Success" 3
holds stdout "Update Manufacturer : PASS"; holds stdout "Update Serialnumber : PASS"
# An earlier answer found outside the Workspace (the current folder) is no
# answer either.
fresh strings_stale_elsewhere <<<"$result"$'\nWorkspace=ws'
mkdir "$dir/ws"
answering_program
printf '[CONFIG]\nUpdateSNTool=%s\nUpdateSerialnumber=1\n' "$dir/program" >>"$dir/setting.ini"
printf 'PASS' >"$dir/SNUpdate_Result.txt"
run camera 0x0200 /s /verbose
exit_is 2; file_is ws/result.txt "Fail,2"
holds stdout "Update Serialnumber Fail(ERROR_NO_RESULT_LOG))"; lacks stdout "Update Serialnumber : PASS"

# A download refused by its checks (the sensor type) ends the job with the
# check's code, also with AutoClose; FailRetry scans and tries again
# RetryTimes times.
fresh sensor <<<"$result"$'\nAutoClose=1\nSensorType=1\nFailRetry=1\nRetryTimes=2'
run camera 0x0200 /s /verbose
exit_is 83; file_is result.txt "Fail,83"; holds devices " rel 0100 "
[ "$(grep -c "===== Scan =====" "$dir/stdout")" = 3 ] && [ "$(grep -c "Sensor Type" "$dir/stdout")" = 3 ] &&
    check ok || check fail "not three scans and three checks"

# The same release is refused; /f forces it.
fresh not_newer <<<"$result"
run camera 0x0100 /s /verbose
exit_is 77; holds stdout "Payload version not new than Module version"
fresh forced <<<"$result"
run camera 0x0100 /f fw.bin
exit_is 0; file_is result.txt "Pass"

# Every job leaves its own result in both result files, whichever way it
# ends: an earlier run's "Pass" never stays beside a camera that this run
# did not write.
fresh early_no_camera <<<"$result"
seed_pass
run none 0 /s
exit_is 6; results_fail 6
# A package whose built-in conditions reject the camera (a BCD of 0x0200
# only): 3 "Condition not match", nothing sent. One that takes the camera
# (0x0100) downloads its image.
fresh early_condition_not_match <<<$'[SETTING]\nOutputResult=1'
seed_pass
with_camera camera 0x0200 '"$PACKAGE" ./tarnwick fw.bin 0200 0 0 0 && rm fw.bin &&
    tool /s /verbose >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1'
exit_is 3; results_fail 3; holds stdout "Condition not match"; holds devices ":0b22 rel 0100 "
lacks stdout "Downloading..."
fresh condition_match <<<$'[SETTING]\nOutputResult=1'
seed_pass
with_camera camera 0x0200 '"$PACKAGE" ./tarnwick fw.bin 0100 0 0 0 && rm fw.bin &&
    tool /s /verbose >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1'
exit_is 0; file_is result.txt "Pass"; holds stdout "Match conditions"; holds devices ":0b22 rel 0200 "
fresh early_not_newer <<<"$result"
seed_pass
run camera 0x0100 /s
exit_is 77; results_fail 77; holds devices ":0b22 rel 0100 "
fresh early_no_file <<<$'[SETTING]\nbin=none.bin\nOutputResult=1'
seed_pass
run camera 0x0200 /s
exit_is 66; results_fail 66; holds devices ":0b22 rel 0100 "
# A forced download of a file that cannot be loaded ends with the load's
# result, missing (66) or damaged (65), and sends nothing.
fresh forced_missing <<<"$result"
seed_pass
run camera 0x0200 /f none.bin /verbose
exit_is 66; results_fail 66; holds stdout "0x42 : "; holds devices ":0b22 rel 0100 "
lacks stdout "Downloading..."; lacks stderr "detach"
fresh forced_damaged <<<"$result"
printf 'no firmware in here' >"$dir/bad.bin"
seed_pass
run camera 0x0200 /f bad.bin /verbose
exit_is 65; results_fail 65; holds stdout "0x41 : "; holds devices ":0b22 rel 0100 "
lacks stdout "Downloading..."; lacks stderr "detach"
# Dump, erase and detach jobs, failing and succeeding.
fresh early_dump_fails <<<$'[SETTING]\nFlashSize=1\nOutputResult=1'
mkdir "$dir/dump.bin"
seed_pass
run camera 0x0200 /u dump.bin
exit_is 73; results_fail 73
fresh early_detach_refused <<<$'[SETTING]\nOutputResult=1'
seed_pass
run camera 0x0200 /detach:52937
exit_is 5; results_fail 5; holds devices ":0b22 "
fresh early_erase57_refused <<<$'[SETTING]\nOutputResult=1'
seed_pass
run camera 0x0200 /erase_all:86205
exit_is 5; results_fail 5
fresh early_dump_all_fails <<<$'[SETTING]\nOutputResult=1'
mkdir "$dir/Dump.bin"
seed_pass
run chip57 0x0200 /U_all
exit_is 1; results_fail 1
fresh detach_result <<<$'[SETTING]\nOutputResult=1\n[DEBUG]\nDetach=1'
printf 'Fail,9' >"$dir/result.txt"
run camera 0x0200 /detach:52937
exit_is 0; file_is result.txt "Pass"; holds devices "1 DFU device"; lacks devices ":0b22 "
fresh erase_result <<<$'[SETTING]\nFlashSize=1\nOutputResult=1'
printf 'Fail,9' >"$dir/result.txt"
run camera 0x0200 /erase:73052
exit_is 0; file_is result.txt "Pass"; holds Result.txt "PASS"
# Queries answer without touching the result files.
fresh queries_leave_results <<<"$result"
seed_pass
steps camera 0x0200 /appver /modulever /payloadver /cmd_check
exit_is 0 rc.1; exit_is 0 rc.2; exit_is 0 rc.3; exit_is 0 rc.4
results_untouched
# /find_device is a job: its probe's result replaces an earlier one in
# both files, the camera found or not.
fresh find_device_found <<<"$result"
printf 'Fail,9' >"$dir/result.txt"
printf '\357\273\277FAIL\r\n\r\n' >"$dir/Result.txt"
run camera 0x0200 /find_device:2fe3:0b22:0100
exit_is 0; file_is result.txt "Pass"
[ "$(cat "$dir/Result.txt"; echo .)" = "$pass_before." ] && check ok || check fail "Result.txt is not this run's PASS"
fresh find_device_missing <<<"$result"
seed_pass
run none 0 /find_device:2fe3:0b22:0100
exit_is 6; results_fail 6

# A job killed on its way (here while the start-up scan waits ScanDelay)
# leaves no verdict: the earlier run's result.txt and templated file are
# gone before the job's first step.
fresh killed_midway <<<"$result"$'\nScanDelay=10000'
seed_pass
with_camera camera 0x0200 '{
    XDG_RUNTIME_DIR="$PWD/run" env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        ./tarnwick /s /verbose >stdout 2>stderr &
    pid=$!; k=0
    while ! grep -q "Scan Delay" stdout && [ $k -lt 300 ]; do sleep 0.1; k=$((k + 1)); done
    kill -KILL $pid; wait $pid; echo $? >rc; }'
exit_is 137; holds stdout "Scan Delay"; absent result.txt; absent Result.txt

# [RESULT] Filename names a file inside the program folder, never the
# settings: any other name is refused with a logged reason, and nothing is
# removed or written in its place. result.txt is written all the same.
fresh filename_outside <<<"$result"$'\n[RESULT]\nFilename=../outside.txt'
printf 'kept' >"$top/outside.txt"
run camera 0x0100 /s /verbose
exit_is 77; file_is result.txt "Fail,77"; file_is ../outside.txt "kept"
holds stdout 'Result file "../outside.txt" refused'
fresh filename_absolute <<<"$result"$'\n[RESULT]\nFilename='"$top/absolute.txt"
printf 'kept' >"$top/absolute.txt"
run camera 0x0100 /s /verbose
exit_is 77; file_is result.txt "Fail,77"; file_is ../absolute.txt "kept"
holds stdout "Result file \"$top/absolute.txt\" refused"
fresh filename_settings <<<"$result"$'\n[RESULT]\nFilename=setting.ini'
run camera 0x0100 /s /verbose
exit_is 77; file_is result.txt "Fail,77"; holds setting.ini "bin=fw.bin"; lacks setting.ini "FAIL"
holds stdout 'Result file "setting.ini" refused'
# A folder of the name that is a link (here to a folder outside) is
# refused: the file behind it is neither removed nor written.
fresh filename_folder_link <<<"$result"$'\n[RESULT]\nFilename=ldir/r.txt'
mkdir "$top/elsewhere"
printf 'kept' >"$top/elsewhere/r.txt"
ln -s "$top/elsewhere" "$dir/ldir"
run camera 0x0100 /s /verbose
exit_is 77; file_is result.txt "Fail,77"; file_is ../elsewhere/r.txt "kept"
holds stdout 'Result file "ldir/r.txt" refused'
# Another name for the settings file is the settings file.
fresh filename_settings_alias <<<"$result"$'\n[RESULT]\nFilename=alias.ini'
ln -s setting.ini "$dir/alias.ini"
run camera 0x0100 /s /verbose
exit_is 77; file_is result.txt "Fail,77"; holds setting.ini "bin=fw.bin"; lacks setting.ini "FAIL"
holds stdout 'Result file "alias.ini" refused'
[ -L "$dir/alias.ini" ] && check ok || check fail "alias.ini is no longer a link"
fresh filename_inside <<<"$result"$'\n[RESULT]\nFilename=sub/out.csv\nFormat={result},{errcode}'
mkdir "$dir/sub"
run camera 0x0100 /s /verbose
exit_is 77; holds sub/out.csv "FAIL,77"; lacks stdout "refused"

# Dump, erase, detach. The dump leaves the camera in run-time mode; the
# erase runs at the default settings (FlashSize 8, the camera's whole flash).
fresh dump <<<$'[SETTING]\nFlashSize=1\nOutputResult=1'
run camera 0x0200 /u dump.bin
exit_is 0; size_is dump.bin 131072; holds devices ":0b22 "
fresh erase <<<$'[SETTING]\nOutputResult=1'
run camera 0x0200 /erase:73052 /verbose
exit_is 0; holds stdout "0x0 : Success"; holds devices ":0b22 "
fresh detach <<<$'[DEBUG]\nDetach=1'
run camera 0x0200 /detach:52937
exit_is 0; holds devices "1 DFU device"; lacks devices ":0b22 "
# Refused jobs exit with 5 "Invalid operation", not as a success.
fresh detach_refused <<<""
run camera 0x0200 /detach:52937 /verbose
exit_is 5; holds stdout "D..?"; holds devices ":0b22 "
fresh erase57_refused <<<""
run camera 0x0200 /erase_all:86205 /verbose
exit_is 5; holds stdout "not for this!!!"
# Dump all of a chip that is no "57": the ordinary dump.
fresh dump_all <<<$'[SETTING]\nFlashSize=1'
run camera 0x0200 /U_all
exit_is 0; size_is upload.sfw 131072; absent Dump.bin

# A "57" chip: dump all reads the whole flash through the camera library
# into Dump.bin beside the program; erase 57 erases every sector. A download
# puts the image into the flash first; the last dump shows it erased.
fresh chip57 <<<"$result"
steps chip57 0x0200 /s /U_all "/erase_all:86205 /verbose" /U_all
exit_is 0 rc.1
exit_is 0 rc.2; size_is dump.2.bin 1048576; erased_from dump.2.bin 4096
cmp -s -n 4096 "$dir/fw.bin" "$dir/dump.2.bin" && check ok || check fail "dump.2.bin does not begin with the image"
exit_is 0 rc.3; holds stdout.3 "] 250"
exit_is 0 rc.4; size_is dump.4.bin 1048576; erased_from dump.4.bin 0
absent upload.sfw
# A "57" job that cannot be carried out ends with a failure code: Dump.bin
# cannot be written (a folder has its name); the camera library cannot
# reach a chip in DFU mode (erase 57 refused).
fresh chip57_no_dump_file <<<""
mkdir "$dir/Dump.bin"
run chip57 0x0200 /U_all /verbose
exit_is 1; holds stdout "Cannot open Dump.bin."; absent upload.sfw
fresh chip57_in_dfu_mode <<<""
run chip57_dfu 0x0200 /erase_all:86205 /verbose
exit_is 5; holds stdout "???"; lacks stdout "] 10"

# Queries: the answer on the console (and in the named file), the result as
# the exit code.
fresh appver <<<""
run none 0 /appver
exit_is 0; file_is stdout "1.x.x.181"
fresh modulever <<<""
run camera 0x0200 /modulever:ver.txt
exit_is 0; last_line_is stdout "0x0100"; file_is ver.txt "0x0100"
fresh modulever_none <<<""
run none 0 /modulever
exit_is 6; file_is stdout ""
fresh payloadver <<<"$result"
run camera 0x0203 /payloadver
exit_is 0; last_line_is stdout "0x0203"
fresh check_newer <<<"$result"
run camera 0x0200 /cmd_check
exit_is 0; lacks stdout "0x"
fresh check_same <<<"$result"
run camera 0x0100 /cmd_check
exit_is 3
fresh check_no_file <<<$'[SETTING]\nbin=none.bin'
run camera 0x0200 /cmd_check
exit_is 4
fresh check_no_device <<<"$result"
cp "$top/check_same/fw.bin" "$dir/fw.bin"
run none 0 /cmd_check
exit_is 1

finish
