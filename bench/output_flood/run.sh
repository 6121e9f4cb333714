#!/usr/bin/env bash
# Builds the output-flood benchmark (Release) and prints its figures for 250 000 and 1 000 000 coloured lines
# shown in the terminal view, then for three such floods at once under the whole home screen: each second
# run's peak memory should match the first's (memory does not grow with the amount of output).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${VORN_BENCH_BUILD_DIR:-build-bench}
bun=.cache/bun/package/bin/bun
[ -x "$bun" ] || bash scripts/setup
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
nice cmake --build "$build" --target bench_output_flood -j2 >/dev/null
for lines in 250000 1000000; do
  echo "== $lines lines"
  QT_QPA_PLATFORM=offscreen "$build/bench/bench_output_flood" "$bun" "$lines"
done
# The whole home screen, three floods at once: the peak memory of the second run should match the first's.
for lines in 250000 1000000; do
  echo "== home screen, 3 x $lines lines"
  QT_QPA_PLATFORM=offscreen "$build/bench/bench_output_flood" --home-screen "$bun" "$lines"
done
