#!/usr/bin/env bash
# What the resident agent costs the machine it watches, next to two common Linux
# agents doing comparable work: each runs for the same time (60 s by default)
# on loopback, and the table gives its peak and current resident memory (VmHWM,
# VmRSS) and the processor time it used (utime+stime), summed over its processes.
#
#   korvid                    5 s ticks, reporting to korvid-cp every 10 s
#   prometheus-node-exporter  scraped every 5 s
#   zabbix_agentd             five passive checks every 5 s (StartAgents=2)
#
# The two others are installed with apt-get when missing. Not part of the tests.
# Usage: bench/agent_resources.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
period=5
hz=$(getconf CLK_TCK)

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# A process and every process below it.
tree() {
  local all=("$1") i=0 p child
  while ((i < ${#all[@]})); do
    p=${all[i]}
    for child in $(cat /proc/"$p"/task/*/children 2>/dev/null); do all+=("$child"); done
    i=$((i + 1))
  done
  echo "${all[@]}"
}

# "name processes VmHWM-kB VmRSS-kB cpu-ticks" for a process tree.
measure() {
  local name=$1 root=$2 n=0 hwm=0 rss=0 ticks=0 p stat
  for p in $(tree "$root"); do
    [[ -r /proc/$p/status ]] || continue
    n=$((n + 1))
    hwm=$((hwm + $(awk '/^VmHWM:/ {print $2}' /proc/"$p"/status)))
    rss=$((rss + $(awk '/^VmRSS:/ {print $2}' /proc/"$p"/status)))
    # Fields after the command name, which may hold blanks: utime and stime are
    # the 14th and 15th of the whole line.
    stat=$(sed 's/^.*) //' /proc/"$p"/stat)
    ticks=$((ticks + $(awk '{print $12 + $13}' <<<"$stat")))
  done
  echo "$name $n $hwm $rss $ticks" >>"$work/results"
}

# Runs the load function every period until the time is up, then measures.
drive() {
  local name=$1 pid=$2 load=$3 end=$((SECONDS + seconds))
  echo "bench: $name (pid $pid) for ${seconds}s" >&2
  while ((SECONDS < end)); do
    kill -0 "$pid" 2>/dev/null || { echo "bench: $name ended early" >&2; return 1; }
    $load
    sleep "$period"
  done
  measure "$name" "$pid"
}

wait_port() {  # port
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: nothing listens on 127.0.0.1:$1" >&2
  return 1
}

# --- korvid against korvid-cp
cmake --preset host >/dev/null
cmake --build --preset host --target korvid korvid-cp >/dev/null
mkdir -p "$work/answers" "$work/ProgramData"
echo '{"next_report": 10}' >"$work/answers/default.json"
build/host/tools/controlplane/korvid-cp -listen 127.0.0.1:0 -data "$work/cp" -fleet-key bench=KST-bench \
  -answers "$work/answers" >"$work/announce" 2>"$work/cp.log" &
pids+=($!)
cert=
for _ in $(seq 200); do
  cert=$(sed -n 's/^korvid-cp certificate //p' "$work/announce")
  [[ -n $cert ]] && break
  sleep 0.1
done
[[ -n $cert ]] || { echo "bench: korvid-cp did not start" >&2; cat "$work/cp.log" >&2; exit 1; }
url="$(sed -n 's/^korvid-cp listening on //p' "$work/announce")/api/v1/report"
KORVID_EXTRA_CA=$cert ProgramData=$work/ProgramData build/host/korvid -key KST-bench -url "$url" \
  -identity "$work/ProgramData/korvid/identity" 2>"$work/korvid.log" &
pids+=($!)
nothing() { :; }
drive korvid $! nothing
reports=$(grep -c 'path=/api/v1/report status=200' "$work/cp.log" || true)
echo "bench: korvid sent $reports report(s)" >&2

# --- the other agents
need=()
command -v prometheus-node-exporter >/dev/null || need+=(prometheus-node-exporter)
[[ -x /usr/sbin/zabbix_agentd ]] || need+=(zabbix-agent)
if ((${#need[@]})); then
  echo "bench: installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

prometheus-node-exporter --web.listen-address=127.0.0.1:19100 2>"$work/node.log" &
pids+=($!)
node_pid=$!
wait_port 19100
scrape() {
  exec 3<>/dev/tcp/127.0.0.1/19100
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  cat <&3 >/dev/null
  exec 3<&-
}
drive prometheus-node-exporter "$node_pid" scrape

cat >"$work/zabbix_agentd.conf" <<EOF
ListenIP=127.0.0.1
ListenPort=19050
Server=127.0.0.1
StartAgents=2
LogType=console
PidFile=$work/zabbix_agentd.pid
AllowRoot=1
EOF
/usr/sbin/zabbix_agentd -f -c "$work/zabbix_agentd.conf" >"$work/zabbix.log" 2>&1 &
pids+=($!)
zabbix_pid=$!
wait_port 19050
# Passive checks: "ZBXD", flags 1, the key's length on 8 little-endian bytes, the key.
zabbix_get() {
  local n=${#1}
  exec 3<>/dev/tcp/127.0.0.1/19050
  printf 'ZBXD\x01'"$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((n & 255)) $((n >> 8 & 255)) 0 0)"'\x00\x00\x00\x00%s' "$1" >&3
  cat <&3 >/dev/null
  exec 3<&-
}
checks() {
  local key
  for key in system.cpu.util 'vm.memory.size[pavailable]' 'vfs.fs.size[/,pused]' system.uptime agent.ping; do
    zabbix_get "$key"
  done
}
drive zabbix_agentd "$zabbix_pid" checks

echo
awk -v hz="$hz" -v s="$seconds" 'BEGIN {
    printf "%-26s %9s %11s %11s %13s\n", "agent (" s " s)", "processes", "VmHWM", "VmRSS", "CPU time"
  }
  { printf "%-26s %9d %7.1f MiB %7.1f MiB %11.2f s\n", $1, $2, $3 / 1024, $4 / 1024, $5 / hz }' "$work/results"
