#!/usr/bin/env bash
# What a task leaves running after the program that runs it is killed with SIGKILL: for each way a script
# escapes its process group, the processes still alive a second later, with the task supervisor (as shipped)
# and without it (the supervisor program moved aside for the run: a process group and a guard, as before).
# Processes are found by a marker in their environment, wherever they moved.
# Usage: bench/task_escape/run.sh [build dir]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_TESTS=ON >/dev/null
fi
cmake --build "$build" --target task_holder master-vorn-task-supervisor >/dev/null
holder=$build/tests/task_holder
supervisor=$build/master-vorn-task-supervisor
out=$(mktemp -d)
trap '[ -f "$out/supervisor" ] && mv "$out/supervisor" "$supervisor"; rm -rf "$out"' EXIT

names=("setsid" "set -m job" "detached child" "double fork")
setups=(
  "setsid sleep 60 &"
  "bash -c 'set -m; sleep 60 & :'"
  "perl -MPOSIX -e 'if (!fork) { POSIX::setsid(); exec qw(sleep 60) } sleep 60' &"
  "(sleep 60 &)"
)

# Processes left 1 s after SIGKILL of the holder that ran the task `$1`.
left_after_kill() {
  local marker=VORN_ESCAPE_$RANDOM$RANDOM
  env "$marker=1" QT_QPA_PLATFORM=offscreen "$holder" /bin/sh -c "$1
echo ready
exec sleep 60" >"$out/holder.txt" 2>/dev/null &
  local pid=$!
  for _ in $(seq 100); do grep -q ready "$out/holder.txt" && break; sleep 0.05; done
  sleep 0.3
  kill -9 "$pid"
  wait "$pid" 2>/dev/null || true
  sleep 1
  local found
  found=$(grep -l "$marker=1" /proc/[0-9]*/environ 2>/dev/null || true)
  echo "$found" | grep -c . || true
  for f in $found; do p=${f#/proc/}; kill -9 "${p%/environ}" 2>/dev/null || true; done
}

declare -a with without
for i in "${!setups[@]}"; do with[i]=$(left_after_kill "${setups[i]}"); done
mv "$supervisor" "$out/supervisor"
for i in "${!setups[@]}"; do without[i]=$(left_after_kill "${setups[i]}"); done
mv "$out/supervisor" "$supervisor"

printf '%-16s %18s %15s\n' escape "without supervisor" "with supervisor"
for i in "${!setups[@]}"; do printf '%-16s %18s %15s\n' "${names[i]}" "${without[i]}" "${with[i]}"; done
