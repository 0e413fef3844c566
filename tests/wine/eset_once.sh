#!/usr/bin/env bash
# The antivirus probe under Wine, in a fresh prefix where ESET's threat log lies
# where ESET writes it: the first korvid.exe -once report carries the status
# check (Wine has no Security Center, so it says the status is unreadable)
# followed by one detection per record that a separator closes, each a first
# sight that hysteresis holds at warn; the record the file ends inside waits for
# a run of the same process that finds the file unchanged, which a -once run
# never is. The second report carries the status check alone; the count of
# records reported and the log's first-record digest live in the state file.
# Usage: eset_once.sh EMULATOR KORVID_EXE KORVID_CP VIRLOG
# Exits 77 (skipped) when KORVID_CP is not there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
emulator=$1 exe=$2 cp=$3 virlog=$4
if [[ ! -x $cp ]]; then
  echo "skipped: korvid-cp not found at $cp (build the host preset first, or set KORVID_CP_HOST)"
  exit 77
fi

dir=$(mktemp -d)
cp_pid=
export WINEPREFIX=$dir/wine WINEDEBUG=-all
cleanup() {
  if [[ -n $cp_pid ]]; then kill "$cp_pid" 2>/dev/null || true; wait "$cp_pid" 2>/dev/null || true; fi
  [[ -d $WINEPREFIX ]] && { /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; }
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in korvid1.out korvid1.err korvid2.out korvid2.err cp.log reports.json; do
    [[ -e $dir/$f ]] && { echo "--- $f"; cat "$dir/$f"; } >&2
  done
  exit 1
}

"$emulator" wineboot >/dev/null 2>&1 || true
logs="$WINEPREFIX/drive_c/ProgramData/ESET/ESET Security/Logs"
mkdir -p "$logs"
cp "$virlog" "$logs/virlog.dat"

mkdir -p "$dir/agent"
admin=wine-admin-token
start_cp "$cp" -fleet-key wine=KST-wine -admin-token "$admin"
# By name: Wine checks the host against the certificate's DNS names only.
base=https://localhost:$port

winpath() { printf 'Z:%s' "${1//\//\\}"; }
once() {
  KORVID_EXTRA_CA=$(winpath "$cert") \
    "$emulator" "$exe" -once -key KST-wine -url "$base/api/v1/report" \
    -identity "$(winpath "$dir/agent/identity")" >"$dir/korvid$1.out" 2>"$dir/korvid$1.err" ||
    fail "korvid.exe -once (run $1) exited $?"
}
once 1
once 2

machine=$(sed -n 's/^ *"machine_id": "\([0-9a-f]*\)".*/\1/p' "$dir/agent/korvid.json")
[[ -n $machine ]] || fail "no identity in the state file"
python3 - "$base" "$cert" "$admin" "$machine" "$dir/agent/korvid.json" "$dir/reports.json" <<'PY' ||
import json, ssl, sys, urllib.request
base, cert, admin, machine, state_path, dump = sys.argv[1:]
ctx = ssl.create_default_context(cafile=cert)
req = urllib.request.Request(base + "/api/v1/reports?machine=" + machine,
                             headers={"Authorization": "Bearer " + admin})
reports = json.load(urllib.request.urlopen(req, context=ctx))["reports"]
open(dump, "w").write(json.dumps(reports, indent=1, ensure_ascii=False))
bodies = [json.loads(r["body"]) for r in reports if r["status"] == 204]
assert len(bodies) == 2, f"{len(bodies)} accepted reports, want 2"

def antivirus(body):
    return [c for c in body["checks"] if c["id"] == "antivirus" or c["id"].startswith("antivirus:")]

first, second = antivirus(bodies[0]), antivirus(bodies[1])
status = first[0]
assert status["id"] == "antivirus" and status["status"] == "unknown", status
assert status["msg"].startswith("statut ESET illisible : "), status
threats = first[1:]
assert len(threats) == 5, f"{len(threats)} detections, want 5: {first}"
for c in threats:
    assert c["id"].startswith("antivirus:threat:"), c
    assert c["status"] == "warn", c
    assert c["msg"].startswith("détection ESET : "), c
assert threats[0]["msg"] == "détection ESET : Win32/Agent.XYZ cheval de Troie (C:\\Users\\alice\\Downloads\\invoice.exe)", threats[0]
assert threats[0]["id"] == "antivirus:threat:000102030405060708090a0b0c0d0e0f10111213", threats[0]
assert threats[4]["id"] == "antivirus:threat:4:-62135596800", threats[4]
assert [c["id"] for c in second] == ["antivirus"], second
state = json.load(open(state_path))
memory = state.get("eset_log")
assert memory["last_count"] == 5, memory
assert len(memory["first_record"]) == 16 and all(c in "0123456789abcdef" for c in memory["first_record"]), memory
PY
  fail "reports or state not as expected"
echo "antivirus checks reported, then none; eset_log holds 5"
