#!/bin/sh
# The request bodies' compressor beside pigz -6 on all cores and gzip -6, on the same bytes in the same run.
# Usage: bench/gzip_throughput/run.sh [build dir] [MiB]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
mib=${2:-512}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
        -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$build" --target bench_gzip_throughput >/dev/null
"$build/bench/bench_gzip_throughput" --mib "$mib"
"$build/bench/bench_gzip_throughput" --mib "$mib" --markup
