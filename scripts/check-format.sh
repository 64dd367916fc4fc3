#!/usr/bin/env bash
# Fails when a tracked C or C++ file differs from what clang-format makes of it
# (.clang-format at the top of the tree); lists the differences.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' |
    xargs -0 --no-run-if-empty clang-format --dry-run -Werror
