#!/usr/bin/env bash
# Whole tarnwick processes as root beside another account (uid 65534): a
# FIFO at the library's debug flag, at the firmware file or at its .smt
# companion holds up no run, and a file the run writes by a given or fixed
# name (the /modulever answer, Dump.bin) is not written through that
# account's link in a folder others may write, nor waited on as a FIFO.
# Every run is bounded: a run that waits ends in rc 137.
#   tarnwick_fifo_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES
set -u
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

if [ "$(id -u)" != 0 ]; then
    echo "skipped: the rows beside another account need root"
    exit 0
fi
chmod 755 "$top"

# run CAMERA FIRMWARE ARGS...: the tool of the row's folder runs once with
# ARGS in the row's working folder ($dir/work when there is one, else $dir),
# without a display, for at most 30 seconds; then the cameras are listed.
# CAMERA "camera" attaches a simulated camera, "chip57" one with a "57"
# chip. FIRMWARE "plain" makes fw.bin (release 0x0200) for it first,
# "family" one of a family whose .smt companion is checked, "none" none.
# $PLANT, when set, runs in the row's folder after that (as root); $DBG,
# when set, is the library's debug flag path for the tool alone. Leaves
# rc, stdout, stderr and devices in the row's folder.
run() {
    local camera="$1" firmware="$2"
    shift 2
    local options=""
    [ "$camera" = chip57 ] && options="--ic-type 0x6F"
    local script='cd "$1" && shift &&
        case "$FIRMWARE" in
        plain) "$MAKE" fw.bin 0x0200 4096 >/dev/null ;;
        family) "$MAKE" fw.bin 0x0200 0x2000 >/dev/null && to_checked_family fw.bin ;;
        esac || exit 125
        eval "${PLANT:-:}" || exit 125
        [ -z "$DBG" ] || set -- env ZELM_DFU_DBG_PATH="$DBG" "$@"
        row="$PWD"; work=.; [ ! -d work ] || work=work
        (cd "$work" && timeout -s KILL 30 env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
            XDG_RUNTIME_DIR="$RUN" "$@" >"$row/stdout" 2>"$row/stderr"; echo $? >"$row/rc")
        "$LIST" >devices 2>&1'
    mkdir -m 700 "$dir.run"
    # shellcheck disable=SC2086
    FIRMWARE="$firmware" MAKE="$make_firmware" LIST="$list_devices" RUN="$dir.run" DBG="${DBG:-}" \
        "$simcam" $options -- bash -c "$(declare -f to_checked_family); $script" row "$dir" "$dir/tarnwick" "$@"
}

# to_checked_family FILE: family byte '<' (a family whose companion the
# .smt check opens), no partitions, and the suffix's CRC made anew.
to_checked_family() {
    printf '<' | dd of="$1" bs=1 seek=2 conv=notrunc status=none
    printf '\0' | dd of="$1" bs=1 seek=517 conv=notrunc status=none
    local n crc
    n=$(($(stat -c %s "$1") - 4))
    # The suffix's CRC is the CRC-32 register without its final inversion.
    crc=$(head -c "$n" "$1" | gzip -c | tail -c 8 | head -c 4 | od -An -tu4 | tr -d ' ')
    crc=$((crc ^ 0xFFFFFFFF))
    printf '%b' "$(printf '\\0%03o' $((crc & 255)) $((crc >> 8 & 255)) $((crc >> 16 & 255)) $((crc >> 24 & 255)))" |
        dd of="$1" bs=1 seek="$n" conv=notrunc status=none
}

# as_other COMMAND...: runs COMMAND as the other account.
as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }

show_row() {
    echo "--- rc"; cat "$dir/rc" 2>/dev/null
    echo "--- stdout"; tail -30 "$dir/stdout" 2>/dev/null
    echo "--- stderr"; tail -30 "$dir/stderr" 2>/dev/null
    echo "--- devices"; cat "$dir/devices" 2>/dev/null
}
ended() {  # the run ended by itself
    local got
    got="$(cat "$dir/rc" 2>/dev/null)"
    [ -n "$got" ] && [ "$got" != 137 ] && check ok || check fail "the run did not end (rc $got)"
}
exit_is_not() {  # CODE
    local got
    got="$(cat "$dir/rc" 2>/dev/null)"
    [ -n "$got" ] && [ "$got" != "$1" ] && check ok || check fail "exit code $got"
}

result=$'[SETTING]\nbin=fw.bin\nOutputResult=1'

# The other account's FIFO at the debug flag's path (in the temp folder,
# which every account may write): the download ends as usual.
fresh debug_flag_fifo <<<"$result"
mkdir -m 1777 "$dir/tmp"
as_other mkfifo -m 666 "$dir/tmp/zelm_dfu_dbg"
PLANT="" DBG="$dir/tmp/zelm_dfu_dbg" run camera plain /s
exit_is 0; file_is result.txt "Pass"; holds devices " rel 0200 "

# A FIFO as the firmware file: the run fails at once, the camera unchanged.
fresh firmware_fifo <<<"$result"
PLANT='rm fw.bin && mkfifo fw.bin' run camera plain /s /verbose
ended; exit_is_not 0; holds devices " rel 0100 "; holds stdout "Please load firmware binary"

# A FIFO as the firmware's .smt companion: the companion cannot be read,
# which the check reports as a mismatch.
fresh smt_fifo <<<"$result"
PLANT='mkfifo fw.smt' run camera family /s /verbose
ended; holds stdout "The .smt does not match the .sfw file"

# The /modulever answer in a working folder that every account may write:
# the other account's link there is not written through, a FIFO without a
# reader is not waited on; the answer still reaches the console.
# Nor is its link to a folder on the way (sub/out.txt).
for kind in link fifo folder_link; do
    fresh "modulever_out_txt_${kind}" <<<""
    mkdir -m 777 "$dir/work"
    printf 'kept' >"$dir/victim"
    name=out.txt
    if [ "$kind" = link ]; then
        as_other ln -s "$dir/victim" "$dir/work/out.txt"
    elif [ "$kind" = fifo ]; then
        as_other mkfifo -m 666 "$dir/work/out.txt"
    else
        mkdir "$dir/inner"
        printf 'kept' >"$dir/inner/out.txt"
        as_other ln -s "$dir/inner" "$dir/work/sub"
        name=sub/out.txt
    fi
    PLANT="" run camera none "/modulever:$name"
    [ "$kind" != folder_link ] || file_is inner/out.txt "kept"
    exit_is 0; file_is victim "kept"
    [ "$(tail -n 1 "$dir/stdout" 2>/dev/null)" = "0x0100" ] && check ok || check fail "no answer on the console"
done

# Dump.bin beside a tool whose folder every account may write: the other
# account's link there is not written through.
fresh dump_bin_link <<<""
chmod 777 "$dir"
printf 'kept' >"$dir/victim"
as_other ln -s "$dir/victim" "$dir/Dump.bin"
PLANT="" run chip57 none /U_all /verbose
exit_is 1; file_is victim "kept"; holds stdout "Cannot open Dump.bin."

finish
