#!/usr/bin/env bash
# Builds the fuzz targets with clang (their own build directory, protocol library only) and runs
# each for a bounded time from its committed seed corpus: the receiver, then trevalo-remote's
# script parser and recording reader, and the telnet side of a line behind a device server. Exits
# non-zero when the build fails or the fuzzer finds anything: a crash, a sanitizer report, a failed
# invariant, a time-out or a leak.
#
# Environment: FUZZ_SECONDS (default 30, the receiver), FUZZ_TOOL_SECONDS (default 20, each of
# the other three), FUZZ_BUILD_DIR (default <repo>/build-fuzz), FUZZ_CXX (default clang++).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}
tool_seconds=${FUZZ_TOOL_SECONDS:-20}

CXX=${FUZZ_CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTREVALO_PROTOCOL_ONLY=ON -DTREVALO_FUZZ=ON -DTREVALO_SANITIZE=ON -DTREVALO_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_receiver fuzz_script fuzz_recording fuzz_telnet

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:handle_abort=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# target, seed corpus, seconds, longest input
run() {
    local target=$1 corpus=$2 time=$3 max_len=$4
    # New corpus units and any crash input go to the build directory, never into the source tree.
    local work=$build/fuzz-work/$target
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/artifacts"
    local status=0
    "$build/fuzz/$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
        -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
        "$work/corpus" "$root/fuzz/$corpus" || status=$?
    if [[ $status -ne 0 ]] || compgen -G "$work/artifacts/*" >/dev/null; then
        echo "$target: finding (exit status $status); inputs kept in $work/artifacts" >&2
        echo "replay one with: $build/fuzz/$target <input file>" >&2
        ls -l "$work/artifacts" >&2 || true
        exit 1
    fi
    echo "$target: no finding in ${time} s"
}

run fuzz_receiver corpus "$seconds" 4096
run fuzz_script script-corpus "$tool_seconds" 4096
run fuzz_recording recording-corpus "$tool_seconds" 16384
run fuzz_telnet telnet-corpus "$tool_seconds" 4096
