#!/usr/bin/env bash
# What korvid.exe costs under Wine: it runs against korvid-cp (next_report 10)
# for MINUTES (5 by default); from the second minute on, the working set of the
# process running korvid.exe (its Linux resident memory, which holds Wine's own
# libraries too), its private part and the processor time it used are printed,
# beside the wineserver's processor time, which serves its system calls.
# Not part of the tests.
# Usage: bench/wine_resources.sh [MINUTES]
# KORVID_BUILD=folder takes korvid-cp from there (host preset); KORVID_EXE names
# the korvid.exe to run (default: the windows preset's).
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-5}
((minutes >= 2)) || { echo "usage: bench/wine_resources.sh [MINUTES >= 2]" >&2; exit 2; }
source bench/lib.sh
host_build
exe=${KORVID_EXE:-build/windows/korvid.exe}
if [[ -z ${KORVID_EXE:-} ]]; then
  cmake --preset windows >/dev/null
  cmake --build --preset windows --target korvid >/dev/null
fi
export WINEPREFIX=$work/prefix WINEDEBUG=-all
scripts/wine-run.sh wineboot --init >/dev/null 2>&1
start_cp 10
winpath() { printf 'Z:%s' "${1//\//\\}"; }
mkdir -p "$work/agent"
# By name: Wine matches the host against the certificate's DNS names only.
KORVID_EXTRA_CA=$(winpath "$cert") scripts/wine-run.sh "$exe" -key KST-bench \
  -url "https://localhost:$port/api/v1/report" -identity "$(winpath "$work/agent/identity")" \
  >"$work/korvid.out" 2>"$work/korvid.err" &
pids+=($!)
launcher=$!
stop_wine() { /usr/lib/wine/wineserver -k 2>/dev/null || wineserver -k 2>/dev/null || true; }
trap 'stop_wine; cleanup' EXIT

# The Linux process whose command line names korvid.exe.
korvid=
for _ in $(seq 100); do
  korvid=$(pgrep -f -n 'korvid\.exe' -P "$launcher" 2>/dev/null || true)
  [[ -z $korvid ]] && grep -qa 'korvid\.exe' /proc/"$launcher"/cmdline 2>/dev/null && korvid=$launcher
  [[ -n $korvid ]] && break
  sleep 0.1
done
[[ -n $korvid ]] || { echo "bench: korvid.exe did not start" >&2; exit 1; }
server=$(pgrep -n -f wineserver -U "$(id -u)" || true)

alive() { kill -0 "$korvid" 2>/dev/null || { echo "bench: korvid.exe ended" >&2; cat "$work/korvid.err" >&2; exit 1; }; }
echo "bench: korvid.exe (pid $korvid) for $minutes min, measured from minute 2" >&2
sleep 60
alive
read -r rss1 anon1 ticks1 < <(proc_figures "$korvid")
sticks1=0; [[ -n $server ]] && read -r _ _ sticks1 < <(proc_figures "$server")
reports1=$(reports_seen)
sleep $(((minutes - 1) * 60))
alive
read -r rss anon ticks < <(proc_figures "$korvid")
sticks=0; [[ -n $server ]] && read -r _ _ sticks < <(proc_figures "$server")
reports=$(reports_seen)
hz=$(getconf CLK_TCK)
printf 'after minute 1: working set %d KiB (private %d KiB)\n' "$rss1" "$anon1"
printf 'after minute %d: working set %d KiB (private %d KiB)\n' "$minutes" "$rss" "$anon"
awk -v t=$((ticks - ticks1)) -v s=$((sticks - sticks1)) -v hz="$hz" -v m=$((minutes - 1)) \
  -v r=$((reports - reports1)) 'BEGIN {
    printf "over %d min: korvid.exe CPU %.2f s (%.3f%% of a core), wineserver CPU %.2f s, %d reports\n",
      m, t / hz, t / hz / (m * 60) * 100, s / hz, r }'
