#!/usr/bin/env bash
# The run command: builds korvid and the development control plane korvid-cp for
# Linux, starts korvid-cp on https://127.0.0.1:8443 and runs the agent in the
# console against it, so that enrolment, signed reports and answers show within
# seconds; the fleet page it prints shows what the agent reported. Ctrl+C stops
# both. Extra arguments go to korvid (e.g. -interval 30s).
#
# Everything lives under build/run: the control plane's database, certificate and
# answer files in build/run/cp, the agent's identity and state file in
# build/run/ProgramData. Edit build/run/cp/answers/default.json to push a
# configuration; remove build/run to start from scratch.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake --preset host >/dev/null
cmake --build --preset host --target korvid korvid-cp

root=$PWD/build/run
cp_dir=$root/cp
program_data=$root/ProgramData
mkdir -p "$cp_dir/answers" "$program_data"
# Kept when present, so that a hand-edited answer survives the next run.
[[ -e $cp_dir/answers/default.json ]] || echo '{"next_report": 10}' >"$cp_dir/answers/default.json"

cp_pid=
stop_cp() {
  if [[ -n $cp_pid ]]; then
    kill "$cp_pid" 2>/dev/null || true
    wait "$cp_pid" 2>/dev/null || true
  fi
}
trap stop_cp EXIT

# korvid-cp announces its address, its certificate and its fleet page on
# standard output; its one line per exchange goes to the console.
: >"$cp_dir/announce"
# Fleet keys go in an owner-only file: a key on the command line is visible to
# every local user.
install -m 600 /dev/null "$cp_dir/keys"
echo "dev=KST-dev" >"$cp_dir/keys"
# -fleet-open: the fleet page without the admin token, for this loopback-only
# development run.
build/host/tools/controlplane/korvid-cp -listen 127.0.0.1:8443 -data "$cp_dir" \
  -keys-file "$cp_dir/keys" -answers "$cp_dir/answers" -fleet-open \
  >"$cp_dir/announce" 2> >(sed -u 's/^/korvid-cp: /' >&2) &
cp_pid=$!

cert= page=
for _ in $(seq 200); do
  cert=$(sed -n 's/^korvid-cp certificate //p' "$cp_dir/announce")
  page=$(sed -n 's/^korvid-cp fleet page //p' "$cp_dir/announce")
  [[ -n $cert && -n $page ]] && break
  kill -0 "$cp_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $cert || -z $page ]]; then
  echo "run: korvid-cp did not start (is 127.0.0.1:8443 in use?)" >&2
  exit 1
fi
head -n1 "$cp_dir/announce"
echo "fleet page: $page (self-signed certificate: the browser asks once to accept it)"

# The extra CA is a development setting: only this run trusts korvid-cp's
# self-signed certificate.
KORVID_EXTRA_CA=$cert ProgramData=$program_data build/host/korvid \
  -key KST-dev -url https://127.0.0.1:8443/api/v1/report \
  -identity "$program_data/Kestrelon/korvid/identity" "$@"
