#!/usr/bin/env bash
# Builds the receiver's fuzz target with clang (its own build directory, protocol library only) and
# runs it for a bounded time from the committed seed corpus. Exits non-zero when the build fails or
# the fuzzer finds anything: a crash, a sanitizer report, a failed invariant, a time-out or a leak.
#
# Environment: FUZZ_SECONDS (default 30), FUZZ_BUILD_DIR (default <repo>/build-fuzz),
# FUZZ_CXX (default clang++).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-30}

CXX=${FUZZ_CXX:-clang++} cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTREVALO_PROTOCOL_ONLY=ON -DTREVALO_FUZZ=ON -DTREVALO_SANITIZE=ON -DTREVALO_WERROR=ON >/dev/null
cmake --build "$build" --target fuzz_receiver

# New corpus units and any crash input go to the build directory, never into the source tree.
work=$build/fuzz-work
rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:handle_abort=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
status=0
"$build/fuzz/fuzz_receiver" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
    "$work/corpus" "$root/fuzz/corpus" || status=$?

if [[ $status -ne 0 ]] || compgen -G "$work/artifacts/*" >/dev/null; then
    echo "fuzz_receiver: finding (exit status $status); inputs kept in $work/artifacts" >&2
    echo "replay one with: $build/fuzz/fuzz_receiver <input file>" >&2
    ls -l "$work/artifacts" >&2 || true
    exit 1
fi
echo "fuzz_receiver: no finding in ${seconds} s"
