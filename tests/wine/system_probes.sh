#!/usr/bin/env bash
# The system probes of korvid.exe under Wine, in a fresh prefix:
#  - first -once: disk:C: with real bytes, uptime, reboot ok, and the services
#    probe's checks: a stopped automatic service created in the prefix is
#    reported, a stopped automatic updater is counted as normal and is not;
#  - after the Windows Update RebootRequired key is added to the prefix's
#    registry, the next -once reports the pending reboot.
# Wine's service manager keeps no trigger or delayed-start records (it answers
# ERROR_INVALID_LEVEL to both), so a trigger-started service cannot be made
# here; the unit tests cover that rule.
# Usage: system_probes.sh EMULATOR KORVID_EXE KORVID_CP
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
  for f in korvid-1.err korvid-2.err checks-1.json checks-2.json cp.log; do
    [[ -e $dir/$f ]] && { echo "--- $f"; cat "$dir/$f"; } >&2
  done
  exit 1
}

"$emulator" wineboot >/dev/null 2>&1 || true
# Both point at a program that does not exist, so Wine's attempt to start them
# at its own start fails at once and leaves them stopped.
"$emulator" sc create korvid-e2e-stopped binpath= 'C:\korvid-e2e\absent.exe' start= auto \
  displayname= 'Korvid e2e stopped service' >/dev/null || fail "sc create korvid-e2e-stopped"
"$emulator" sc create korvid-e2e-updater binpath= 'C:\korvid-e2e\absent.exe' start= auto \
  displayname= 'Korvid e2e Update helper' >/dev/null || fail "sc create korvid-e2e-updater"

admin=wine-sysprobes-admin
mkdir -p "$dir/agent"
start_cp "$cp" -fleet-key wine=KST-wine -admin-token "$admin"

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# One korvid.exe -once; the checks of the last report korvid-cp stored go to
# checks-N.json, one object keyed by check identifier.
run_once() {
  local n=$1 rc
  set +e
  KORVID_EXTRA_CA=$(winpath "$cert") \
    "$emulator" "$exe" -once -key KST-wine -url "https://localhost:$port/api/v1/report" \
    -identity "$(winpath "$dir/agent/identity")" >"$dir/korvid-$n.out" 2>"$dir/korvid-$n.err"
  rc=$?
  set -e
  [[ $rc -eq 0 ]] || fail "korvid.exe -once ($n) exited $rc"
  python3 - "$port" "$cert" "$admin" >"$dir/checks-$n.json" <<'PY' || fail "reports not readable ($n)"
import json, ssl, sys, urllib.request
port, cert, admin = sys.argv[1:4]
ctx = ssl.create_default_context(cafile=cert)
def get(path):
    req = urllib.request.Request(f"https://localhost:{port}{path}", headers={"Authorization": f"Bearer {admin}"})
    with urllib.request.urlopen(req, context=ctx, timeout=30) as r:
        return json.load(r)
machine = get("/api/v1/machines")["machines"][0]["machine_id"]
body = json.loads(get(f"/api/v1/reports?machine={machine}")["reports"][-1]["body"])
print(json.dumps({c["id"]: c for c in body["checks"]}, ensure_ascii=False, indent=1))
PY
}

# Runs a Python assertion over checks-N.json (as `c`); its message on failure.
expect() {
  local n=$1 cond=$2 what=$3
  python3 -c "import json,sys; c=json.load(open(sys.argv[1])); sys.exit(0 if ($cond) else 1)" \
    "$dir/checks-$n.json" || fail "$what"
}

run_once 1
expect 1 '"disk:C:" in c and c["disk:C:"]["type"] == "disk"' "no disk:C: check"
expect 1 '0 < c["disk:C:"].get("value", 0) < 100 and c["disk:C:"]["unit"] == "%"' "disk:C: without a used share"
expect 1 'c["disk:C:"]["msg"].startswith("C: : ") and " libres sur " in c["disk:C:"]["msg"]' "disk:C: message"
expect 1 'not any(k.startswith("disk:") and k != "disk:C:" and k[5:6] in "AB" for k in c)' "a floppy or other drive reported"
expect 1 'c["uptime"]["unit"] == "h" and c["uptime"]["msg"].split(" : ")[-1].startswith("démarré depuis ")' "uptime check"
expect 1 'c["reboot"]["status"] == "ok" and c["reboot"]["msg"] == "aucun redémarrage en attente"' "reboot not ok"
expect 1 '"services" in c and c["services"]["unit"] == "svc"' "no services summary"
expect 1 'c["services"]["status"] == "warn" and c["services"].get("value", 0) >= 1' "services summary not warn"
expect 1 'c["service:korvid-e2e-stopped"]["status"] == "warn"' "stopped automatic service not reported"
expect 1 'c["service:korvid-e2e-stopped"]["msg"] == "service automatique arrêté : Korvid e2e stopped service"' "service message"
expect 1 'c["service:korvid-e2e-stopped"]["detail"]["service"] == "korvid-e2e-stopped"' "service detail"
expect 1 '"service:korvid-e2e-updater" not in c' "updater reported as abnormal"
expect 1 'int(c["services"]["detail"]["stopped_auto_services"].split(",")[0]) >= 2' "stopped automatic services not counted"

"$emulator" reg add 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\WindowsUpdate\Auto Update\RebootRequired' /f \
  >/dev/null || fail "reg add"
run_once 2
expect 2 'c["reboot"]["status"] == "warn"' "pending reboot not reported"
expect 2 'c["reboot"]["msg"] == "redémarrage en attente (Windows Update)"' "pending reboot message"
echo "wine system probes: ok"
python3 -c "import json,sys; c=json.load(open(sys.argv[1])); [print(k, c[k]['status'], c[k].get('msg','')) for k in c]" "$dir/checks-2.json"
