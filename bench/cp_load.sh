#!/usr/bin/env bash
# korvid-cp under a fleet's load, side by side: one node on SQLite, one node on
# PostgreSQL, two PostgreSQL nodes behind haproxy (and, when given, another
# korvid-cp on SQLite). Simulated agents send signed reports over kept
# connections, then with a new TLS connection each; reports per second,
# p50/p99 latency, the CPU of each process (each korvid-cp, PostgreSQL with its
# backends, haproxy), and how many machines reporting every 60 s one node
# serves at that rate. Goal for this korvid-cp on SQLite, kept connections:
# 2,000 reports/s or more with p99 at most 50 ms.
# The load generator runs on the same machine and takes its share of the CPU.
# Not part of the tests.
# Usage: bench/cp_load.sh [OTHER_KORVID_CP] [SECONDS [CLIENTS]]
# KORVID_BUILD=folder uses the korvid-cp and load generator already built there.
set -euo pipefail
cd "$(dirname "$0")/.."
other=
if [[ $# -gt 0 && ! $1 =~ ^[0-9]+$ ]]; then
  other=$1
  shift
fi
if [[ -z ${KORVID_BUILD:-} ]]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target korvid-cp korvid_cp_load >/dev/null
fi
build=${KORVID_BUILD:-build/host}
cp=$build/tools/controlplane/korvid-cp

pg=$(mktemp -d)/postgres
trap 'scripts/pg-cluster.sh stop "$pg" >/dev/null; rmdir "$(dirname "$pg")"' EXIT
scripts/pg-cluster.sh start "$pg" >/dev/null

servers=()
[[ -z $other ]] || servers+=("other=$other")
servers+=("SQLite=sqlite:$cp" "PostgreSQL=postgres:$cp" "2 nodes+haproxy=haproxy2:$cp")
"$build"/bench/korvid_cp_load -seconds "${1:-10}" -clients "${2:-16}" -machines 64 -pg "$pg" "${servers[@]}"
