#!/usr/bin/env bash
# A packager's staged install, checked the way a C user meets it:
#   staged_install.sh BUILD_DIR SIMCAM
# installs BUILD_DIR with DESTDIR (stripped, so the appended resources must
# be written again into the staged copies), checks where the files landed
# and that nothing went to the prefix itself, then builds a C99 program
# against the stage with only `pkg-config --cflags --libs zelm_dfu` under
# -Wall -Wextra -Werror -pedantic and runs it with a simulated camera.
set -euo pipefail
build="$(realpath "$1")"
simcam="$(realpath "$2")"
here="$(dirname "$(realpath "$0")")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
stage="$work/stage"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
prefix="$(cache CMAKE_INSTALL_PREFIX)"
libdir="$(cache CMAKE_INSTALL_LIBDIR)"
bindir="$(cache CMAKE_INSTALL_BINDIR)"
includedir="$(cache CMAKE_INSTALL_INCLUDEDIR)"
case "$libdir" in /*) ;; *) libdir="$prefix/$libdir" ;; esac
case "$bindir" in /*) ;; *) bindir="$prefix/$bindir" ;; esac
case "$includedir" in /*) ;; *) includedir="$prefix/$includedir" ;; esac
rescat="$build/platform/resources/zelm_rescat"

failed=0
passed=0
check() {  # check WHAT COMMAND...
    local what="$1"
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}

touch "$work/start"

check "staged install" env DESTDIR="$stage" cmake --install "$build" --strip >"$work/install.log" 2>&1 ||
    cat "$work/install.log"
check "nothing installed at the prefix itself" \
    test -z "$(find "$prefix" -newer "$work/start" 2>/dev/null | grep -v "^$work" || true)"
check "library in the library folder" test -f "$stage$libdir/libzelm_dfu.so.1"
check "camera access library beside it" test -f "$stage$libdir/QuorvaneCamera.dll"
check "header" test -f "$stage$includedir/zelm_dfu.h"
check "pkg-config file" test -f "$stage$libdir/pkgconfig/zelm_dfu.pc"
check "installed run paths are relative to \$ORIGIN, none empty" \
    "$here/../../scripts/check-runpaths.sh" --origin "$stage" >"$work/runpaths.log" || cat "$work/runpaths.log"
has_resources() { [ -n "$("$rescat" list "$1")" ]; }
for file in "$stage$libdir/libzelm_dfu.so.1" "$stage$bindir/tarnwick"; do
    [ -e "$file" ] || continue
    check "resources of the staged $(basename "$file")" has_resources "$file"
done

export PKG_CONFIG_PATH="$stage$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$stage"
flags="$(pkg-config --cflags --libs zelm_dfu)"
check "C99 program built with pkg-config's flags only ($flags)" \
    cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/staged_program" "$here/staged_program.c" $flags \
    -Wl,-rpath,"$stage$libdir"
# The program's run path finds the library; the library finds the camera
# access library by name in its own folder.
if [ -x "$work/staged_program" ]; then
    check "program against a simulated camera" "$simcam" -- "$work/staged_program"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
