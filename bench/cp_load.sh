#!/usr/bin/env bash
# korvid-cp under a fleet's load, beside another korvid-cp on the same load:
# simulated agents send signed reports over kept connections, then with a new
# TLS connection each; reports per second, p50/p99 latency, and the server's
# CPU and memory, one column per server. Goal for this korvid-cp, kept
# connections: 2,000 reports/s or more with p99 at most 50 ms.
# Not part of the tests.
# Usage: bench/cp_load.sh OTHER_KORVID_CP [SECONDS [CLIENTS]]
# KORVID_BUILD=folder uses the korvid-cp and load generator already built there.
set -euo pipefail
cd "$(dirname "$0")/.."
other=${1:?usage: bench/cp_load.sh OTHER_KORVID_CP [SECONDS [CLIENTS]]}
if [[ -z ${KORVID_BUILD:-} ]]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target korvid-cp korvid_cp_load >/dev/null
fi
build=${KORVID_BUILD:-build/host}
exec "$build"/bench/korvid_cp_load -seconds "${2:-10}" -clients "${3:-16}" -machines 64 \
  other="$other" this="$build"/tools/controlplane/korvid-cp
