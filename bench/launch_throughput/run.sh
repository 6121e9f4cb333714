#!/bin/sh
# End-to-end launch throughput, the publisher's peak memory and the delay to the first byte of parts: a site
# of mixed files and a site holding one large file, each launched to the local fake hosting service (HTTPS on
# 127.0.0.1) from a process of its own, beside pigz -6 on all cores and gzip -6 over the same bytes
# (scripts/setup installs pigz).
# Usage: bench/launch_throughput/run.sh [build dir] [site MiB] [file MiB]   (defaults: build-bench 512 2048)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
site=${2:-512}
file=${3:-2048}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
fi
cmake --build "$build" --target bench_launch_throughput >/dev/null
echo "== launch throughput: site $site MiB, one file $file MiB, $(nproc) cores"
echo "== load average before: $(cut -d' ' -f1-3 /proc/loadavg) (figures from a loaded machine are not comparable)"
"$build/bench/bench_launch_throughput" --site-mib "$site" --file-mib "$file"
echo "== load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"
