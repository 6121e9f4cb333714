#!/bin/sh
# The HTTP clients compared: peak memory, upload progress on a slow link and connections for a launch's
# requests to one host (a discovery GET, then posts), for the hand-written client and Qt's, over HTTPS to the
# local fake service.
# Usage: bench/http_stack/run.sh [build dir]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$build" --target bench_http_stack >/dev/null
echo "== a 10 MiB part on a 250 KB/s uplink"
"$build/bench/bench_http_stack" --mib 10 --rate 250000 --small 4
echo "== a large part at full speed (256 MiB: a 2 GiB part scaled down)"
"$build/bench/bench_http_stack" --mib 256 --rate 0 --small 4
