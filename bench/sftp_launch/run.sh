#!/usr/bin/env bash
# A launch to a server over SFTP beside `rsync -a` over ssh, both to OpenSSH's sshd on 127.0.0.1 (started
# here with a throw-away host key and user key): the first launch of a 3,000-file / 256 MiB site of random
# bytes, then a re-launch after one file changed. Whole processes, timed from outside; the page cache is warm.
#   bench/sftp_launch/run.sh [build dir, default build-bench] [runs, default 3]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-$root/build-bench}
runs=${2:-3}
for tool in /usr/sbin/sshd ssh ssh-keygen rsync python3; do
    command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing (scripts/setup installs it)" >&2; exit 1; }
done
cmake --build "$build" --target master-vorn-cli >/dev/null
cli="$build/master-vorn-cli"

work=$(mktemp -d)
sshd_pid=
trap '[ -n "$sshd_pid" ] && kill "$sshd_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/home/.ssh" "$work/site/public"
ssh-keygen -q -t ed25519 -N '' -f "$work/host_key"
ssh-keygen -q -t ed25519 -N '' -f "$work/home/.ssh/id_ed25519"
cp "$work/home/.ssh/id_ed25519.pub" "$work/authorized_keys"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=$(id -un)
cat >"$work/sshd_config" <<CONFIG
Port $port
ListenAddress 127.0.0.1
HostKey $work/host_key
AuthorizedKeysFile $work/authorized_keys
StrictModes no
UsePAM no
PidFile none
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp /usr/lib/openssh/sftp-server
CONFIG
[ "$(id -u)" -eq 0 ] && mkdir -p /run/sshd
/usr/sbin/sshd -D -e -o LogLevel=VERBOSE -f "$work/sshd_config" 2>"$work/sshd.log" &
sshd_pid=$!
for _ in $(seq 100); do grep -q "Server listening" "$work/sshd.log" 2>/dev/null && break; sleep 0.1; done
echo "[127.0.0.1]:$port $(cut -d' ' -f1-2 "$work/host_key.pub")" >"$work/home/.ssh/known_hosts"

# The site: 3,000 files of random bytes whose sizes spread from 1 kB to a few MiB, 256 MiB in all.
python3 - "$work/site/public" <<'PY'
import os, random, sys
out = sys.argv[1]
random.seed(7)
sizes = [int(1000 * 2 ** random.uniform(0, 12)) for _ in range(3000)]
scale = 256 * 1024 * 1024 / sum(sizes)
for i, size in enumerate(sizes):
    folder = os.path.join(out, f"d{i % 30}")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, f"f{i}.bin"), "wb") as f:
        f.write(os.urandom(max(1, int(size * scale))))
PY
cat >"$work/site/package.json" <<JSON
{"name": "bench", "vorn": {"directory": "public",
 "sites": {"prod": {"domain": "bench.example", "service": "sftp://$user@127.0.0.1:$port$work/dest-vorn"}}}}
JSON
changed=$(find "$work/site/public" -name 'f1500.bin')
flip_first_byte() { # same size, other content
    local byte
    byte=$(od -An -tu1 -N1 "$1" | tr -d ' ')
    printf "\\$(printf '%03o' $(((byte + 1) % 256)))" | dd of="$1" bs=1 count=1 conv=notrunc status=none
}
now_ms() { echo $(($(date +%s%N) / 1000000)); }
time_ms() {
    local start
    start=$(now_ms)
    "$@" >/dev/null 2>"$work/last.err" || { cat "$work/last.err" >&2; tail -n 20 "$work/sshd.log" >&2; exit 1; }
    echo $(($(now_ms) - start))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
ssh_command="ssh -p $port -i $work/home/.ssh/id_ed25519 -o UserKnownHostsFile=$work/home/.ssh/known_hosts -o BatchMode=yes"
launch() { env -u SSH_AUTH_SOCK HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" "$cli" launch "$work/site" prod; }
sync_rsync() { rsync -a -e "$ssh_command" "$work/site/public/" "$user@127.0.0.1:$work/dest-rsync/"; }

echo "== launch over SFTP beside rsync -a over ssh: $(find "$work/site/public" -type f | wc -l) files," \
    "$(du -sm "$work/site/public" | cut -f1) MiB, $(nproc) cores"
cat "$work/site/public"/*/* >/dev/null # the page cache warm for both
first_vorn=() first_rsync=() again_vorn=() again_rsync=()
for ((run = 1; run <= runs; run++)); do
    rm -rf "$work/dest-vorn" "$work/dest-rsync" "$work/data"
    first_rsync+=("$(time_ms sync_rsync)")
    first_vorn+=("$(time_ms launch)")
    flip_first_byte "$changed"
    again_rsync+=("$(time_ms sync_rsync)")
    again_vorn+=("$(time_ms launch)")
    cmp -s "$changed" "$work/dest-vorn/current/d0/f1500.bin" || { echo "run.sh: the launch did not publish the change" >&2; exit 1; }
    echo "run $run: first launch ${first_vorn[-1]} ms (rsync ${first_rsync[-1]} ms)," \
        "one file changed ${again_vorn[-1]} ms (rsync ${again_rsync[-1]} ms)"
done
fv=$(median "${first_vorn[@]}") fr=$(median "${first_rsync[@]}")
av=$(median "${again_vorn[@]}") ar=$(median "${again_rsync[@]}")
echo "== medians of $runs runs"
echo "first launch: $fv ms, rsync $fr ms: the launch at $((100 * fr / fv)) % of rsync's speed (target >= 90 %)"
echo "one file changed: $av ms, rsync $ar ms (target: <= rsync)"
