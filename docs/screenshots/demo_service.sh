# Sourced by the screenshot scripts: a fresh work folder `$work` that is removed on exit, and the fake hosting
# service of the tests (the launch benchmark's --serve mode, built in `$build`) started in it with the
# arguments given, until exit. Sets `service` (host:port), `cert` (its certificate) and `service_pid`.
start_demo_service() {
  rm -rf "$work"
  mkdir -p "$work"
  service_pid=
  trap '[ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null; rm -rf "$work"' EXIT
  "$build/bench/bench_launch_throughput" --serve "$@" >"$work/service.txt" 2>/dev/null &
  service_pid=$!
  for _ in $(seq 100); do grep -q '^CERT ' "$work/service.txt" 2>/dev/null && break; sleep 0.1; done
  cert=$(sed -n 's/^CERT //p' "$work/service.txt")
  service="127.0.0.1:$(sed -n 's/^PORT //p' "$work/service.txt")"
}

# Writes the app's stored list (the project folders given, named after their folders) and the service's key
# under the home folder `$1`, as the app writes them, and puts the managed runtime (`$bun`) in its place.
write_demo_preferences() {
  local home=$1
  shift
  mkdir -p "$home/config/MasterVorn" "$home/data/MasterVorn/master-vorn/binaries/bun-1.3.2"
  ln -sf "$bun" "$home/data/MasterVorn/master-vorn/binaries/bun-1.3.2/bun"
  python3 - "$home/config/MasterVorn/master-vorn.conf" "$service" "$@" <<'EOF'
import json, os, sys
conf, service, *folders = sys.argv[1:]
def ini(value):
    return '"' + json.dumps(value).replace('\\', '\\\\').replace('"', '\\"') + '"'
with open(conf, "w") as out:
    out.write("[General]\n")
    out.write("projects=" + ini([{"name": os.path.basename(f), "path": f} for f in folders]) + "\n")
    out.write("api_keys=" + ini({service: "bench-key"}) + "\n")
EOF
}
