#!/usr/bin/env bash
# Fails when an ELF file under the given folders has a run path (RUNPATH or
# RPATH) with an empty entry, which the loader reads as the current folder.
#   check-runpaths.sh [--origin] FOLDER...
# With --origin every entry must also be $ORIGIN-relative (installed files).
set -euo pipefail
origin=0
if [ "${1:-}" = --origin ]; then
    origin=1
    shift
fi
bad=0
checked=0
while IFS= read -r -d '' file; do
    head -c 4 "$file" 2>/dev/null | grep -q $'^\x7fELF' || continue
    while IFS= read -r path; do
        checked=$((checked + 1))
        case ":$path:" in
            *::*)
                echo "$file: run path \"$path\" has an empty entry"
                bad=1
                continue
                ;;
        esac
        if [ "$origin" = 1 ]; then
            IFS=: read -ra entries <<<"$path"
            for entry in "${entries[@]}"; do
                case "$entry" in
                    '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
                    *)
                        echo "$file: run path entry \"$entry\" is not relative to \$ORIGIN"
                        bad=1
                        ;;
                esac
            done
        fi
    done < <(readelf -d "$file" 2>/dev/null | sed -n 's/.*(\(RUNPATH\|RPATH\)).*\[\(.*\)\]$/\2/p')
done < <(find "$@" -type f \( -perm -u+x -o -name '*.so*' -o -name '*.dll' \) -print0)
echo "$checked run paths checked"
exit "$bad"
