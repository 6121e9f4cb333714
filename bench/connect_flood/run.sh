#!/usr/bin/env bash
# Peak memory of `master-vorn-cli launch` against a proxy that answers CONNECT with "200 Connection
# established" and then header lines for ever: how the launch ended, how long it ran and its peak resident
# memory ("Maximum resident set size" of /usr/bin/time -v).
#   bench/connect_flood/run.sh [master-vorn-cli, default build-release/master-vorn-cli]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
cli="${1:-}"
if [[ -z "$cli" ]]; then
    build_dir="$source_dir/build-release"
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF >/dev/null
    nice cmake --build "$build_dir" --target master-vorn-cli -j2 >/dev/null
    cli="$build_dir/master-vorn-cli"
fi

work="$(mktemp -d)"
proxy_pid=""
cleanup() {
    if [[ -n "$proxy_pid" ]]; then
        kill "$proxy_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/home" "$work/site"
echo '<p>hello</p>' >"$work/site/index.html"
cat >"$work/site/package.json" <<'JSON'
{"name": "site", "vorn": {"sites": {"prod": {"domain": "flood.example", "service": "svc.example"}}}}
JSON

python3 "$here/flood_proxy.py" >"$work/port" &
proxy_pid=$!
for _ in $(seq 50); do
    [[ -s "$work/port" ]] && break
    sleep 0.1
done
port="$(cat "$work/port")"

echo "== master-vorn-cli launch through a proxy whose answer to CONNECT never ends ($cli)"
set +e
env -i PATH="$PATH" HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
    XDG_DATA_HOME="$work/home/.local/share" https_proxy="http://127.0.0.1:$port" MASTER_VORN_API_KEY=bench-key \
    /usr/bin/time -v "$cli" launch "$work/site" prod >"$work/out" 2>"$work/err"
status=$?
set -e
echo "exit status: $status"
grep -E '^master-vorn-cli:|failed|Exception' "$work/out" "$work/err" | head -5 || true
grep -E 'Elapsed \(wall clock\)|Maximum resident set size' "$work/err" | sed 's/^\s*//'
