#!/bin/sh
# The time from one SIGINT, SIGTERM or SIGHUP to the publisher's exit while its build waits for a trickled
# runtime download: the median and the longest of a few runs, and the exit code.
# Usage: bench/download_cancel/run.sh [build dir] [runs per signal]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-5}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$build" --target bench_download_cancel master-vorn-cli >/dev/null
QT_QPA_PLATFORM=offscreen "$build/bench/bench_download_cancel" "$build/master-vorn-cli" "$runs"
