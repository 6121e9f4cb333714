#!/usr/bin/env bash
# The hash cache seen from outside: the whole `master-vorn-cli bundle` process over the bundle benchmark's
# tree (20,000 files, about 1 GiB, made once by bench_bundle and kept between runs), cold (no cache), warm
# (nothing changed since the last bundle) and after one file changed, beside b3sum over the same files.
# The page cache is warm throughout: the figures are about reading and hashing, not about the disk.
#   bench/hash_cache/run.sh [root folder, default $TMPDIR/vorn-bench-bundle] [runs, default 5]
# VORN_BUILD_DIR picks another Release build folder than build-release.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
build_dir="${VORN_BUILD_DIR:-$source_dir/build-release}"
root="${1:-${TMPDIR:-/tmp}/vorn-bench-bundle}"
runs="${2:-5}"

if [[ ! -f "$build_dir/CMakeCache.txt" ]]; then
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=ON \
        -DVORN_BUILD_BENCH=ON >/dev/null
fi
nice cmake --build "$build_dir" --target master-vorn-cli bench_bundle -j2 >/dev/null
cli="$build_dir/master-vorn-cli"
"$build_dir/bench/bench_bundle" generate "$root"
tree="$root/tree"
changed="$tree/medium/m0/img0.jpg"

# The cache lives in the app's data folder: point it at one of our own.
export XDG_DATA_HOME="$root/data"
now_ms() { echo $(($(date +%s%N) / 1000000)); }
# Milliseconds the command took; its output is dropped, a failure stops the script.
time_ms() {
    local start
    start=$(now_ms)
    "$@" >/dev/null
    echo $(($(now_ms) - start))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
flip_first_byte() { # same size, other content
    local byte
    byte=$(od -An -tu1 -N1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 count=1 conv=notrunc status=none
}
b3sum_tree() { (cd "$tree" && find . -type f -print0 | xargs -0 b3sum >/dev/null); }

have_b3sum=0
command -v b3sum >/dev/null && have_b3sum=1
cold=() warm=() one=() theirs=() single=()
b3sum_tree 2>/dev/null || true # the page cache warm for everyone
for ((run = 1; run <= runs; run++)); do
    rm -rf "$XDG_DATA_HOME"
    cold+=("$(time_ms "$cli" bundle "$tree")")
    warm+=("$(time_ms "$cli" bundle "$tree")")
    flip_first_byte "$changed"
    one+=("$(time_ms "$cli" bundle "$tree")")
    if ((have_b3sum)); then
        theirs+=("$(time_ms b3sum_tree)")
        single+=("$(time_ms b3sum "$changed")")
    fi
    line="run $run: cold ${cold[-1]} ms, warm ${warm[-1]} ms, one file changed ${one[-1]} ms"
    ((have_b3sum)) && line+=", b3sum ${theirs[-1]} ms"
    echo "$line"
done

"$cli" bundle "$tree" | sed 's/^/  /'
cache_bytes=$(find "$XDG_DATA_HOME" -name '*.hashes' -printf '%s\n' | head -n1)
echo "cache file: ${cache_bytes:-?} bytes"
c=$(median "${cold[@]}") w=$(median "${warm[@]}") o=$(median "${one[@]}")
echo "== medians of $runs runs, whole master-vorn-cli bundle process"
echo "cold (no cache):  $c ms"
echo "warm (unchanged): $w ms = $((100 * w / c)) % of cold (target <= 25 %)"
if ((have_b3sum)); then
    s=$(median "${single[@]}")
    echo "one file changed: $o ms = $((100 * o / c)) % of cold; target <= 25 % of cold + that file's hashing" \
        "($(stat -c %s "$changed") bytes, b3sum alone $s ms): $((c / 4 + s)) ms"
    echo "b3sum, every file: $(median "${theirs[@]}") ms"
else
    echo "one file changed: $o ms = $((100 * o / c)) % of cold (target <= 25 % of cold + that file's hashing)"
    echo "b3sum: not installed, column skipped"
fi
