#!/usr/bin/env bash
# korvid.exe -once under Wine, in a prefix of its own made for this run, against
# korvid-cp on 127.0.0.1; the report korvid-cp stored must carry the disk health
# and Windows Update checks as Wine's WMI and update agent really answer: Wine
# lists no physical disk (or per-disk checks where the prefix has some) and its
# update agent makes no searcher.
# Usage: system_probes_once.sh EMULATOR KORVID_EXE KORVID_CP
# Exits 77 (skipped) when KORVID_CP is not there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
emulator=$1 exe=$2 cp=$3
if [[ ! -x $cp ]]; then
  echo "skipped: korvid-cp not found at $cp (build the host preset first, or set KORVID_CP_HOST)"
  exit 77
fi

dir=$(mktemp -d)
export WINEPREFIX=$dir/wine WINEDEBUG=-all
cp_pid=
cleanup() {
  if [[ -n $cp_pid ]]; then kill "$cp_pid" 2>/dev/null || true; wait "$cp_pid" 2>/dev/null || true; fi
  /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in korvid.out korvid.err cp.log report.json; do [[ -e $dir/$f ]] && { echo "--- $f"; cat "$dir/$f"; } >&2; done
  exit 1
}

"$emulator" wineboot >/dev/null 2>&1 || true

mkdir -p "$dir/agent"
token=wine-admin-$$
start_cp "$cp" -fleet-key wine=KST-wine -admin-token "$token"

winpath() { printf 'Z:%s' "${1//\//\\}"; }
set +e
KORVID_EXTRA_CA=$(winpath "$cert") \
  "$emulator" "$exe" -once -key KST-wine -url "https://localhost:$port/api/v1/report" \
  -identity "$(winpath "$dir/agent/identity")" >"$dir/korvid.out" 2>"$dir/korvid.err"
rc=$?
set -e
[[ $rc -eq 0 ]] || fail "korvid.exe -once exited $rc"
machine=$(sed -n 's/^ *"machine_id": "\([0-9a-f]*\)".*/\1/p' "$dir/agent/korvid.json")
[[ -n $machine ]] || fail "no identity in the state file"

python3 - "$port" "$token" "$machine" "$cert" >"$dir/report.json" <<'PY' || fail "reports not read"
import json, ssl, sys, urllib.request
port, token, machine, cert = sys.argv[1:]
ctx = ssl.create_default_context(cafile=cert)
req = urllib.request.Request(f"https://localhost:{port}/api/v1/reports?machine={machine}",
                             headers={"Authorization": f"Bearer {token}"})
reports = json.load(urllib.request.urlopen(req, context=ctx, timeout=30))["reports"]
print(json.dumps(json.loads(reports[-1]["body"]), ensure_ascii=False, indent=1))
PY

python3 - "$dir/report.json" <<'PY' || fail "unexpected checks"
import json, sys
checks = json.load(open(sys.argv[1], encoding="utf-8"))["checks"]
smart = [c for c in checks if c["id"] == "smart" or c["id"].startswith("smart:")]
updates = [c for c in checks if c["id"] == "updates"]
assert smart, "no disk health check"
assert all(c["type"] == "disk" for c in smart), smart
if [c["id"] for c in smart] == ["smart"]:
    assert smart[0]["msg"] == "aucun disque physique visible", smart[0]
    assert smart[0]["status"] == "unknown", smart[0]
else:
    assert all(c["id"].startswith("smart:") and " : " in c["msg"] for c in smart), smart
assert len(updates) == 1, updates
u = updates[0]
assert u["type"] == "update", u
# Wine's update agent answers, but fails the search; a Windows Update that
# works would give the count instead.
if u["status"] == "unknown":
    assert u["msg"].startswith("recherche Windows Update : "), u
    assert "budget" not in u["msg"] and "pas de réponse" not in u["msg"], u
else:
    assert u["msg"].endswith(" mise(s) à jour en attente"), u
for c in smart + updates:
    print(c["id"], c["status"], c["msg"])
PY
