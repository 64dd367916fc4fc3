# The checks that the whole-process scripts share: a program folder for each
# row under one temp folder, the tally, and checks of a row's files. A
# script defines show_row (what a failing row prints) and ends with finish.
# Every script is given the tool, simcam, make_firmware and list_devices
# first.
tarnwick="$(realpath "$1")"
simcam="$(realpath "$2")"
make_firmware="$(realpath "$3")"
list_devices="$(realpath "$4")"
top="$(mktemp -d)"
trap '[ -n "${KEEP:-}" ] || rm -rf "$top"' EXIT
passed=0
failed=0
row=""
dir=""

# fresh NAME: a program folder with the tool and the setting.ini read from
# standard input.
fresh() {
    row="$1"
    dir="$top/$1"
    mkdir -p "$dir"
    cp "$tarnwick" "$dir/tarnwick"
    cat >"$dir/setting.ini"
}

check() {
    if [ "$1" = ok ]; then
        passed=$((passed + 1))
    else
        echo "FAIL [$row]: $2"
        show_row
        failed=$((failed + 1))
    fi
}
exit_is() {  # CODE [FILE]: the exit code in rc, or in FILE
    local got
    got="$(cat "$dir/${2:-rc}" 2>/dev/null)"
    [ "$got" = "$1" ] && check ok || check fail "${2:-rc}: exit code $got, expected $1"
}
file_is() {  # FILE TEXT: the file holds exactly TEXT
    [ -f "$dir/$1" ] && [ "$(cat "$dir/$1")" = "$2" ] && check ok || check fail "$1 is not \"$2\""
}
holds() {  # FILE TEXT: the file holds TEXT
    grep -qF -- "$2" "$dir/$1" 2>/dev/null && check ok || check fail "$1 does not hold \"$2\""
}
lacks() {  # FILE TEXT
    ! grep -qF -- "$2" "$dir/$1" 2>/dev/null && check ok || check fail "$1 holds \"$2\""
}
size_is() {  # FILE BYTES
    local got
    got="$(stat -c %s "$dir/$1" 2>/dev/null)"
    [ "$got" = "$2" ] && check ok || check fail "$1 has $got bytes, expected $2"
}
absent() {  # FILE
    [ ! -e "$dir/$1" ] && check ok || check fail "$1 exists"
}

# show_outputs LINES: each stdout* of the row with the last LINES lines of
# its stderr (the progress lines "Copy :" left out).
show_outputs() {
    local out
    for out in "$dir"/stdout*; do
        echo "--- $(basename "$out")"; cat "$out" 2>/dev/null
        echo "--- stderr${out#"$dir"/stdout}"; grep -v "Copy :" "$dir/stderr${out#"$dir"/stdout}" 2>/dev/null | tail -"$1"
    done
}

finish() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
