#!/usr/bin/env bash
# Measures what the fuzz targets reach: builds them with source-based
# coverage in build/fuzz-coverage, runs each for SECONDS (default 30) from a
# temporary copy of its seed corpus, at most three at once, merges the
# profiles and prints the lines covered per project source file, then per
# top folder. A source file that no build object holds counts with its
# non-blank lines, none covered.
#
#   scripts/fuzz-coverage.sh [SECONDS]
#
# FUZZ_JOBS sets how many targets run at once (default 3). The merged
# profile and llvm-cov's own report stay in build/fuzz-coverage/coverage/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
jobs="${FUZZ_JOBS:-3}"
build=build/fuzz-coverage
out="$build/coverage"
case "$seconds" in '' | *[!0-9]*)
  echo "usage: $0 [SECONDS]" >&2
  exit 2
  ;;
esac

scripts/install-deps.sh

# The LLVM tools that match clang 14, under either name.
tool() {
  local name
  for name in "$1-14" "$1"; do
    if command -v "$name" >/dev/null; then
      echo "$name"
      return
    fi
  done
  echo "$1 (LLVM 14) not found" >&2
  exit 1
}
profdata=$(tool llvm-profdata)
cov=$(tool llvm-cov)

flags="-fprofile-instr-generate -fcoverage-mapping"
cmake --preset fuzz -B "$build" -DZELM_WERROR=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate \
  >/dev/null
cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-4}"

rm -rf "$out"
mkdir -p "$out/profiles" "$out/logs"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

# One target: its own corpus copy, its own profile files (%m: one per
# module, so the shared library's counters are kept too); an input that
# fails it is kept beside its log.
run_target() {
  local target=$1 name work status=0
  name=$(basename "$target")
  work=$(mktemp -d)
  [ -d "fuzz/corpus/${name#fuzz_}" ] && cp -r "fuzz/corpus/${name#fuzz_}"/. "$work"/
  LLVM_PROFILE_FILE="$PWD/$out/profiles/$name-%p-%m.profraw" \
    "$target" -max_total_time="$seconds" -print_final_stats=0 -artifact_prefix="$PWD/$out/logs/$name-" "$work" \
    >"$out/logs/$name.log" 2>&1 || status=$?
  rm -rf "$work"
  if [ "$status" -ne 0 ]; then
    echo "FAILED: $name (see $out/logs/$name.log)"
  else
    echo "done: $name"
  fi
}

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
echo "== running ${#targets[@]} targets for ${seconds}s each, $jobs at a time"
running=0
for target in "${targets[@]}"; do
  [ -x "$target" ] || continue
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
wait

profiles=("$out"/profiles/*.profraw)
if [ ${#profiles[@]} -eq 0 ]; then
  echo "no profiles were written" >&2
  exit 1
fi
"$profdata" merge -sparse "${profiles[@]}" -o "$out/merged.profdata"

# The targets and the shared library first (their records match the
# profiles), then every other object of the build: the libraries' objects
# carry the coverage mapping of their sources, so a source that no target
# links still counts with its executable lines (none covered).
objects=()
while IFS= read -r object; do objects+=(-object "$object"); done < <(
  printf '%s\n' "${targets[@]}"
  find "$build" -name 'libzelm_dfu.so*' -type f | head -n 1
  find "$build" -name '*.o' -not -path "$build/fuzz/*" -not -path '*/CMakeFiles/3.*' | sort
)
"$cov" report -instr-profile="$out/merged.profdata" "${objects[@]}" 2>"$out/llvm-cov.log" \
  -show-region-summary=false -show-branch-summary=false -show-instantiation-summary=false \
  -ignore-filename-regex='^/usr/' >"$out/llvm-cov-report.txt"

# Project sources as "path lines covered": llvm-cov's summary of each file
# (its paths hold the build folder's "../..": resolved, then made relative;
# harnesses, tests and system headers left out), then the sources it does
# not know with their non-blank lines.
"$cov" export -format=lcov -summary-only -instr-profile="$out/merged.profdata" "${objects[@]}" 2>/dev/null |
  awk -v root="$PWD/" '
    function resolve(p) {
      while (match(p, /\/[^\/]+\/\.\.\//)) p = substr(p, 1, RSTART) substr(p, RSTART + RLENGTH)
      return p
    }
    /^SF:/ { path = resolve(substr($0, 4)); keep = index(path, root) == 1
             path = substr(path, length(root) + 1)
             keep = keep && path ~ /^(dfu|platform|app|services|builder|foundation)\// }
    /^LF:/ { lines = substr($0, 4) }
    /^LH:/ { hit = substr($0, 4) }
    /^end_of_record/ && keep { print path, lines, hit }' >"$out/files.txt"
git ls-files -- 'dfu/*.c' 'dfu/*.cpp' 'platform/*.cpp' 'app/*.cpp' 'services/*.cpp' 'builder/*.cpp' \
  'foundation/*.cpp' 'foundation/*.c' | while IFS= read -r source; do
  if ! grep -q "^$source " "$out/files.txt"; then
    echo "$source $(grep -c '[^[:space:]]' "$source") 0 unbuilt"
  fi
done >>"$out/files.txt"

folder_of='
  function folder(p) {
    if (p ~ /^dfu\//) return "lib (dfu)"
    if (p ~ /^app\/dialog\//) return "app/dialog"
    if (p ~ /^app\//) return "app (outside dialog)"
    split(p, part, "/"); return part[1]
  }'
echo
echo "== lines covered per source file (* = not built: non-blank lines)"
sort "$out/files.txt" | awk "$folder_of"'
  { printf "%-60s %7d %7d %6.1f%%%s\n", $1, $2, $3, $2 ? 100 * $3 / $2 : 0, $4 == "unbuilt" ? " *" : "" }'
echo
echo "== lines covered per top folder"
awk "$folder_of"'
  { f = folder($1); lines[f] += $2; hit[f] += $3; all += $2; allhit += $3 }
  END {
    printf "%-24s %8s %8s %7s\n", "folder", "lines", "covered", "cover"
    n = split("lib (dfu)|platform|app (outside dialog)|app/dialog|services|builder|foundation", order, "|")
    for (i = 1; i <= n; i++) {
      f = order[i]
      printf "%-24s %8d %8d %6.1f%%\n", f, lines[f], hit[f], lines[f] ? 100 * hit[f] / lines[f] : 0
    }
    printf "%-24s %8d %8d %6.1f%%\n", "total", all, allhit, all ? 100 * allhit / all : 0
  }' "$out/files.txt"
