#!/usr/bin/env bash
# Builds korvid for Linux and runs it in the console. Extra arguments go to korvid.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target korvid
export ProgramData="${ProgramData:-$PWD/build/run/ProgramData}"
mkdir -p "$ProgramData"
exec build/host/korvid -key "${KORVID_KEY:-KST-dev}" "$@"
