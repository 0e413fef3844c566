#!/usr/bin/env bash
# What the resident agent costs the machine it watches, next to three common
# Linux agents doing comparable work, all running at the same time on loopback:
#
#   korvid                    every probe the Linux build registers, reporting to
#                             korvid-cp every 10 s over HTTPS
#   prometheus-node-exporter  scraped every 5 s
#   zabbix_agentd             five passive checks every 5 s (StartAgents=2)
#   collectd                  cpu, memory, df, load, uptime, swap every 5 s, to CSV
#
# and a floor for scale (bench/floor_agent.c): the same wake-ups, /proc reads and a
# report-sized plain TCP exchange every 10 s, with nothing else; no agent doing
# this work can cost less.
#
# Start-up is left out: the figures cover the STEADY seconds (300 by default)
# that follow a WARMUP (60 s). Processor time is summed over each agent's
# processes and threads: from /proc/<pid>/stat (clock ticks; includes threads
# that ended) and from the threads' schedstat (nanoseconds, live threads only).
# Memory is read at the end: VmHWM, VmRSS, RssAnon (private) and PSS.
# The peers are installed with apt-get when missing. Not part of the tests.
# Usage: bench/agent_resources.sh [STEADY_SECONDS [WARMUP_SECONDS]]
# KORVID_BUILD=folder measures the korvid and korvid-cp already built there.
# KORVID_BENCH_PEERS=0 leaves the three peers out (nothing installed): korvid
# and the floor alone, to weigh two builds of korvid against each other.
#
# The HTTP client weighed (December 2026, 2 shared cores, peers left out, 120 s
# after 30 s, one run per line; libcurl was then built with -DKORVID_HTTP=curl):
#   own HTTP/1.1 on Mbed TLS   RssAnon 584-592 kB   CPU sched 17.4-19.9 ms (3 runs)
#   libcurl 8.14.1, same TLS   RssAnon 664-668 kB   CPU sched 20.0-22.9 ms (2 runs)
# The floor's own figure moved 7.9-12.1 ms between runs. libcurl stays within
# 256 kB of private memory (+76 kB) and within that noise on processor time
# (+2.6 ms per 120 s on the means), which the rule for keeping libcurl asks:
# the Linux client is libcurl's since.
set -euo pipefail
cd "$(dirname "$0")/.."
steady=${1:-300}
warmup=${2:-60}
period=5
hz=$(getconf CLK_TCK)

source bench/lib.sh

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

# One line per thread of a process tree: "tid ticks schedstat-ns", ticks being
# the process's own utime+stime (so ended threads count) on its leader's line
# and 0 on the others.
cpu_snapshot() {
  local p t stat
  for p in $(tree "$1"); do
    [[ -r /proc/$p/stat ]] || continue
    # Fields after the command name, which may hold blanks: utime and stime are
    # the 14th and 15th of the whole line.
    stat=$(sed 's/^.*) //' /proc/"$p"/stat)
    for t in /proc/"$p"/task/*; do
      t=${t##*/}
      if [[ $t == "$p" ]]; then
        echo "$t $(awk '{print $12 + $13}' <<<"$stat") $(cut -d' ' -f1 /proc/"$p"/task/"$t"/schedstat 2>/dev/null || echo 0)"
      else
        echo "$t 0 $(cut -d' ' -f1 /proc/"$p"/task/"$t"/schedstat 2>/dev/null || echo 0)"
      fi
    done
  done
}

# "processes threads VmHWM-kB VmRSS-kB RssAnon-kB Pss-kB" for a process tree.
memory() {
  local n=0 th=0 hwm=0 rss=0 anon=0 pss=0 p
  for p in $(tree "$1"); do
    [[ -r /proc/$p/status ]] || continue
    n=$((n + 1))
    th=$((th + $(awk '/^Threads:/ {print $2}' /proc/"$p"/status)))
    hwm=$((hwm + $(awk '/^VmHWM:/ {print $2}' /proc/"$p"/status)))
    rss=$((rss + $(awk '/^VmRSS:/ {print $2}' /proc/"$p"/status)))
    anon=$((anon + $(awk '/^RssAnon:/ {print $2}' /proc/"$p"/status)))
    pss=$((pss + $(awk '/^Pss:/ {print $2}' /proc/"$p"/smaps_rollup 2>/dev/null || echo 0)))
  done
  echo "$n $th $hwm $rss $anon $pss"
}

wait_port() {  # port
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "bench: nothing listens on 127.0.0.1:$1" >&2
  return 1
}

# Runs a load function every period, in the background, until killed.
drive() {
  (while :; do $1 >/dev/null 2>&1 || true; sleep "$period"; done) &
  pids+=($!)
}

peers=${KORVID_BENCH_PEERS:-1}
# --- the peers, installed first so that installing does not fall in the window
need=()
if [[ $peers != 0 ]]; then
command -v prometheus-node-exporter >/dev/null || need+=(prometheus-node-exporter)
[[ -x /usr/sbin/zabbix_agentd ]] || need+=(zabbix-agent)
[[ -x /usr/sbin/collectd ]] || need+=(collectd-core)
if ((${#need[@]})); then
  echo "bench: installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi
fi
# Packages start their own copies as system services; only ours are measured.

# Every agent runs with the bare environment a service manager gives it, not
# the caller's shell (where, say, SSL_CERT_FILE would make korvid keep a CA
# bundle in memory that a service never loads).
service_env=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8)

# --- korvid against korvid-cp
host_build
start_cp 10
mkdir -p "$work/ProgramData"
url="https://127.0.0.1:$port/api/v1/report"
"${service_env[@]}" KORVID_EXTRA_CA="$cert" ProgramData="$work/ProgramData" "$build"/korvid -key KST-bench -url "$url" \
  -identity "$work/ProgramData/korvid/identity" 2>"$work/korvid.log" &
pids+=($!)
declare -A agent
agent[korvid]=$!

names=(korvid)
if [[ $peers != 0 ]]; then
# --- prometheus-node-exporter
"${service_env[@]}" prometheus-node-exporter --web.listen-address=127.0.0.1:19100 2>"$work/node.log" &
pids+=($!)
agent[prometheus-node-exporter]=$!
wait_port 19100
scrape() {
  exec 3<>/dev/tcp/127.0.0.1/19100
  printf 'GET /metrics HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n' >&3
  cat <&3 >/dev/null
  exec 3<&-
}
drive scrape

# --- zabbix_agentd
cat >"$work/zabbix_agentd.conf" <<EOF
ListenIP=127.0.0.1
ListenPort=19050
Server=127.0.0.1
StartAgents=2
LogType=console
PidFile=$work/zabbix_agentd.pid
AllowRoot=1
EOF
"${service_env[@]}" /usr/sbin/zabbix_agentd -f -c "$work/zabbix_agentd.conf" >"$work/zabbix.log" 2>&1 &
pids+=($!)
agent[zabbix_agentd]=$!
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
drive checks

# --- collectd
mkdir -p "$work/collectd"
cat >"$work/collectd.conf" <<EOF
Hostname "bench"
BaseDir "$work/collectd"
PIDFile "$work/collectd/collectd.pid"
PluginDir "/usr/lib/collectd"
TypesDB "/usr/share/collectd/types.db"
Interval $period
LoadPlugin cpu
LoadPlugin memory
LoadPlugin df
LoadPlugin load
LoadPlugin uptime
LoadPlugin swap
LoadPlugin csv
<Plugin csv>
  DataDir "$work/collectd/csv"
</Plugin>
EOF
"${service_env[@]}" /usr/sbin/collectd -f -C "$work/collectd.conf" >"$work/collectd.log" 2>&1 &
pids+=($!)
agent[collectd]=$!
names+=(prometheus-node-exporter zabbix_agentd collectd)
fi

# --- the floor
cc -O2 -o "$work/floor_agent" bench/floor_agent.c
python3 bench/floor_peer.py 19200 &
pids+=($!)
wait_port 19200
"${service_env[@]}" "$work/floor_agent" 19200 2>"$work/floor.log" &
pids+=($!)
agent[floor]=$!

names+=(floor)
echo "bench: warm-up ${warmup}s, then ${steady}s measured" >&2
sleep "$warmup"
for n in "${names[@]}"; do
  kill -0 "${agent[$n]}" 2>/dev/null || { echo "bench: $n ended early" >&2; cat "$work"/*.log >&2; exit 1; }
  cpu_snapshot "${agent[$n]}" >"$work/$n.before"
done
reports_before=$(reports_seen)
sleep "$steady"
for n in "${names[@]}"; do
  kill -0 "${agent[$n]}" 2>/dev/null || { echo "bench: $n ended early" >&2; exit 1; }
  cpu_snapshot "${agent[$n]}" >"$work/$n.after"
  echo "$n $(memory "${agent[$n]}") $(awk -v hz="$hz" '
      FNR == NR { ticks[$1] = $2; ns[$1] = $3; next }
      { t += $2 - ticks[$1]; s += $3 - ns[$1] }
      END { printf "%.0f %.0f", t * 1e9 / hz, s }' "$work/$n.before" "$work/$n.after")" >>"$work/results"
done
reports=$(($(reports_seen) - reports_before))
echo "bench: korvid sent $reports report(s) in the measured ${steady}s" >&2

echo
awk -v s="$steady" 'BEGIN {
    printf "%-25s %5s %7s %9s %9s %9s %9s %12s %12s %8s\n", "agent (" s " s steady)", "procs", "threads",
      "VmHWM", "VmRSS", "RssAnon", "PSS", "CPU ticks", "CPU sched", "% core"
  }
  { name[NR] = $1; ticks[NR] = $8; sched[NR] = $9
    if ($1 == "floor") floor = NR
    printf "%-25s %5d %7d %6.1f MiB %6.1f MiB %6.1f MiB %6.1f MiB %9.1f ms %9.1f ms %7.3f%%\n",
      $1, $2, $3, $4 / 1024, $5 / 1024, $6 / 1024, $7 / 1024, $8 / 1e6, $9 / 1e6, $8 / 1e7 / s
    anon[NR] = $6
  }
  END {
    # korvid is the first line, the floor the last; the ratios are against the
    # leanest peer; the floor shows how low any agent could go.
    lean = 0
    for (i = 2; i < floor; i++) if (!lean || ticks[i] < ticks[lean]) lean = i
    if (lean && ticks[lean] > 0) {
      printf "\nkorvid CPU / leanest peer (%s): %.3f (ticks), %.3f (sched)\n", name[lean],
        ticks[1] / ticks[lean], (sched[lean] > 0 ? sched[1] / sched[lean] : 0)
      printf "floor CPU / leanest peer (%s): %.3f (ticks), %.3f (sched)\n", name[lean],
        ticks[floor] / ticks[lean], (sched[lean] > 0 ? sched[floor] / sched[lean] : 0)
    }
    printf "korvid private memory (RssAnon): %d kB, CPU: %.1f ms (ticks), %.1f ms (sched)\n", anon[1],
      ticks[1] / 1e6, sched[1] / 1e6
    low = 1
    for (i = 2; i < floor; i++) if (anon[i] < anon[low]) low = i
    printf "lowest private memory (RssAnon): %s\n", name[low]
  }' "$work/results"
