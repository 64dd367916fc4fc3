#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each one briefly from its seed corpus.
# A crash, leak or sanitizer report fails the run. ZELM_WERROR=ON in the
# environment builds with warnings as errors (CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${FUZZ_SECONDS:-20}"
# An undefined-behaviour report ends the run like a crash.
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
scripts/install-deps.sh
cmake --preset fuzz -DZELM_WERROR="${ZELM_WERROR:-OFF}" >/dev/null
cmake --build --preset fuzz
shopt -s nullglob
status=0
for target in build/fuzz/fuzz/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="fuzz/corpus/${name#fuzz_}"
  work=$(mktemp -d)
  [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
  echo "== $name (${seconds}s)"
  if ! "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$work/" "$work" >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    echo "FAILED: $name"
    status=1
  else
    tail -n 1 "$work.log"
  fi
  rm -rf "$work" "$work.log"
done
exit $status
