#!/usr/bin/env bash
# Whole tarnwick processes as root with a temp folder (TMPDIR) that every
# account may write and that is not sticky. Another account (uid 65534)
# loops over that folder and puts its own library, whose constructor leaves
# a marker file, in the place of every file there that is not its own: a
# download passes and nothing of that library is loaded. A run that ends,
# and one killed midway, leave no file in the folder. Each row has a program
# folder and a camera of its own; fw.bin (64 KiB) is made for the camera.
#   tarnwick_temp_runs.sh TARNWICK SIMCAM MAKE_FIRMWARE LIST_DEVICES PLANTED_LIBRARY
set -u
planted_library="$(realpath "$5")"
# shellcheck source=tarnwick_rows.sh
. "$(dirname "$0")/tarnwick_rows.sh"

if [ "$(id -u)" != 0 ]; then
    echo "skipped: the rows of another account's files need root"
    finish
    exit
fi
chmod 755 "$top"
cp "$planted_library" "$top/planted.so"
chmod 644 "$top/planted.so"

# swap_loop FOLDER: as uid 65534, puts planted.so in the place of every file
# in FOLDER that is not that account's, over and over. Its pid in swapper.
swap_loop() {
    setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '
        folder="$1" planted="$2"
        while :; do
            for f in "$folder"/* "$folder"/.[!.]*; do
                [ -f "$f" ] && [ "$(stat -c %u "$f")" != 65534 ] || continue
                cp "$planted" "$folder/.planted.$$" 2>/dev/null && mv -f "$folder/.planted.$$" "$f" 2>/dev/null
            done
        done' swap "$1" "$top/planted.so" &
    swapper=$!
}

# in_row "SIMCAM OPTIONS" SCRIPT: runs SCRIPT in the row's folder with a
# simulated camera attached and fw.bin made for it, TMPDIR the row's
# opentmp (0777, not sticky) and PLANTED_MARKER the row's marker file.
in_row() {
    local options="$1" script="$2"
    chmod 755 "$dir"
    mkdir -p -m 700 "$dir/run"
    mkdir -p "$dir/opentmp"
    chmod 777 "$dir/opentmp"
    script='cd "$1" && "$MAKE" fw.bin 0x0200 65536 >/dev/null || exit 125
        tool() { env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$PWD/run" \
                     TMPDIR="$PWD/opentmp" PLANTED_MARKER="$PWD/marker" ./tarnwick "$@"; }
        '"$script"
    # shellcheck disable=SC2086
    MAKE="$make_firmware" LIST="$list_devices" "$simcam" $options -- sh -c "$script" row "$dir"
}

show_row() {
    show_outputs 30
    echo "--- devices"; cat "$dir/devices" 2>/dev/null
    echo "--- opentmp"; ls -la "$dir/opentmp" 2>/dev/null
}

# No file of this run (root's) stays in the temp folder.
no_file_of_the_run_left() {
    local left
    left="$(find "$dir/opentmp" -mindepth 1 -uid 0 2>/dev/null)"
    [ -z "$left" ] && check ok || check fail "left in the temp folder: $left"
}

result=$'[SETTING]\nbin=fw.bin\nOutputResult=1'

# A download while the other account swaps: the job passes with the
# camera's library copy, the planted library's constructor never runs.
fresh planted_library_not_loaded <<<"$result"
mkdir -p -m 777 "$dir/opentmp"
swap_loop "$dir/opentmp"
in_row "" 'tool /f fw.bin >stdout 2>stderr; echo $? >rc; "$LIST" >devices 2>&1'
kill "$swapper"
wait "$swapper" 2>/dev/null
exit_is 0
file_is result.txt "Pass"
holds devices " rel 0200 "
absent marker
no_file_of_the_run_left

# A run killed midway through its download leaves nothing in the temp
# folder (its camera library copy included).
fresh killed_run_leaves_nothing <<<"$result"
in_row "--poll-ms 20" '
    tool /f fw.bin >stdout 2>stderr &
    pid=$!
    i=0
    until grep -qF "Copy : 8192/65536" stderr 2>/dev/null; do
        i=$((i + 1))
        { [ "$i" -le 3000 ] && kill -0 "$pid" 2>/dev/null; } || break
        sleep 0.01
    done
    kill -9 "$pid"; wait "$pid"; echo $? >rc
    "$LIST" >devices 2>&1'
holds stderr "Copy : 8192/65536"
exit_is 137
absent marker
no_file_of_the_run_left

finish
