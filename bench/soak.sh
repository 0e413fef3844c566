#!/usr/bin/env bash
# Does the agent's memory stay flat? korvid runs against korvid-cp answering
# next_report 10 for MINUTES (30 by default); its resident memory after minute 5
# and at the end are printed with their difference (goal: under 256 KiB).
# Not part of the tests.
# Usage: bench/soak.sh [MINUTES]
# KORVID_BUILD=folder uses the korvid and korvid-cp already built there.
set -euo pipefail
cd "$(dirname "$0")/.."
minutes=${1:-30}
((minutes > 5)) || { echo "usage: bench/soak.sh [MINUTES > 5]" >&2; exit 2; }
source bench/lib.sh
host_build
start_cp 10
mkdir -p "$work/ProgramData"
KORVID_EXTRA_CA=$cert ProgramData=$work/ProgramData "$build"/korvid -key KST-bench \
  -url "https://127.0.0.1:$port/api/v1/report" -identity "$work/ProgramData/korvid/identity" \
  2>"$work/korvid.log" &
pids+=($!)
korvid=$!

alive() { kill -0 "$korvid" 2>/dev/null || { echo "soak: korvid ended" >&2; cat "$work/korvid.log" >&2; exit 1; }; }
echo "soak: korvid (pid $korvid) for $minutes min" >&2
sleep 300
alive
read -r rss5 anon5 ticks5 < <(proc_figures "$korvid")
reports5=$(reports_seen)
sleep $(((minutes - 5) * 60))
alive
read -r rss anon ticks < <(proc_figures "$korvid")
reports=$(reports_seen)
hz=$(getconf CLK_TCK)
printf 'after minute 5:  VmRSS %d KiB, RssAnon %d KiB, %d reports\n' "$rss5" "$anon5" "$reports5"
printf 'after minute %d: VmRSS %d KiB, RssAnon %d KiB, %d reports\n' "$minutes" "$rss" "$anon" "$reports"
printf 'difference:      VmRSS %+d KiB, RssAnon %+d KiB (goal: under 256 KiB)\n' $((rss - rss5)) $((anon - anon5))
awk -v t=$((ticks - ticks5)) -v hz="$hz" 'BEGIN { printf "CPU time from minute 5: %.2f s\n", t / hz }'
