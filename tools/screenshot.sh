#!/usr/bin/env bash
# Photographs the window in its start state for the docs: builds the render test, runs it under a
# virtual X server (xvfb) on the real xcb platform, and saves docs/screenshot-window.png.
# The window is pointed at a port that does not exist, so no serial device is touched.
# Usage: tools/screenshot.sh [build-dir] [output.png]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
out=${2:-"$root/docs/screenshot-window.png"}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target tst_render -j2
mkdir -p "$(dirname "$out")"

command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps --test)" >&2; exit 1; }
env -u QT_SCALE_FACTOR QT_QPA_PLATFORM=xcb TREVALO_SCREENSHOT="$out" \
  xvfb-run -a -s '-screen 0 1024x768x24 -dpi 96' "$build/tests/tst_render" screenshot
echo "wrote $out"
