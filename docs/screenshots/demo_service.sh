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
