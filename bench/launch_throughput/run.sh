#!/bin/sh
# End-to-end launch throughput of a ~1 GiB site to the local fake hosting service (HTTPS on 127.0.0.1).
# Usage: bench/launch_throughput/run.sh [build dir] [MiB]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-release}
mib=${2:-1024}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
cmake --build "$build" --target bench_launch_throughput >/dev/null
echo "launch throughput, $mib MiB site, $(nproc) cores"
"$build/bench/bench_launch_throughput" --mib "$mib"
