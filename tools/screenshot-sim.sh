#!/usr/bin/env bash
# Photographs the console talking to the simulated player, for the docs: builds the end-to-end
# test and the simulator, and runs the test's screenshot step under a virtual X server (xvfb) on
# the real xcb platform. The step starts trevalo-player-sim on a pseudo-terminal, points the window
# at it, opens and closes the tray, plays for a while, asks for every status and photographs the
# window on its "KeyPad " page with the list of received frames. No serial device is touched.
# Usage: tools/screenshot-sim.sh [build-dir] [output.png]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
out=${2:-"$root/docs/screenshot-simulator.png"}
case "$out" in /*) ;; *) out="$PWD/$out" ;; esac

if [[ ! -f "$build/CMakeCache.txt" ]]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release
fi
cmake --build "$build" --target tst_end_to_end trevalo-player-sim -j2
mkdir -p "$(dirname "$out")"

command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (scripts/install-deps --test)" >&2; exit 1; }
# A sanitizer build would report the X libraries' own allocations at exit as leaks.
env -u QT_SCALE_FACTOR QT_QPA_PLATFORM=xcb TREVALO_TEST_BINARY_DIR="$build" \
  TREVALO_SIM_SCREENSHOT="$out" ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0}" \
  xvfb-run -a -s '-screen 0 1024x768x24 -dpi 96' "$build/tests/tst_end_to_end" screenshot
[[ -s "$out" ]] || { echo "no screenshot was written" >&2; exit 1; }
echo "wrote $out"
