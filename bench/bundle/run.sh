#!/usr/bin/env bash
# Builds the bundle benchmark (Release), makes the 20,000-file tree once (kept between runs) and prints the
# time of a bundle against b3sum over the same files, their ratio and the peak resident memory.
#   bench/bundle/run.sh [root folder, default $TMPDIR/vorn-bench-bundle] [runs, default 3]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build_dir="$source_dir/build-release"
root="${1:-${TMPDIR:-/tmp}/vorn-bench-bundle}"
runs="${2:-3}"

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=ON >/dev/null
nice cmake --build "$build_dir" --target bench_bundle -j2 >/dev/null
bench="$build_dir/bench/bench_bundle"

"$bench" generate "$root"
echo "== bundle against b3sum (warm page cache, $runs alternating runs, medians)"
"$bench" compare "$root/tree" "$runs"
echo "== peak memory of one bundle in a fresh process, for subtrees of very different sizes"
"$bench" bundle "$root/tree/small"
"$bench" bundle "$root/tree/large"
"$bench" bundle "$root/tree"
