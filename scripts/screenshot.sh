#!/usr/bin/env bash
# Renders the main window (dialog 102) with sample content to a PNG, without
# a display (Qt's offscreen platform).
#   scripts/screenshot.sh [out.png]     default: build/screenshots/dialog102.png
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-build/screenshots/dialog102.png}"
mkdir -p "$(dirname "$out")"
cmake --preset default >/dev/null
cmake --build --preset default --target ui_dialog_screenshot >/dev/null
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}" \
  build/default/tests/platform/ui/ui_dialog_screenshot "$out"
