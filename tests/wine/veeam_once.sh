#!/usr/bin/env bash
# The backup job probe in the real korvid.exe under Wine, in a fresh prefix
# holding HKLM\SOFTWARE\Veeam, against korvid-cp on 127.0.0.1. Stand-ins for
# the tools (tests/helpers/fake_tool.cpp) print fixtures: wevtutil.exe in
# system32, where the agent takes it from (a native override, as Wine would
# otherwise run its own stub there), and pwsh.exe at PowerShell 7's standard
# path. Copies planted in a folder of the test user at the head of the
# prefix's search path must never run: the agent passes over folders others
# than the administrators can write. The machine without PowerShell is a
# prefix whose powershell.exe was removed. Four -once runs:
#   1. the event log holds job events: one check per job;
#   2. no event, the backup server's shell prints sessions: checks of that source;
#   3. neither tool exists: "résultats de jobs introuvables …" with "powershell_error";
#   4. the shell hangs: the probe is reported as not answering.
# After every run no process of the prefix may survive (wineserver ends).
# Usage: veeam_once.sh KORVID_EXE FAKE_TOOL_EXE KORVID_CP FIXTURES
# Exits 77 (skipped) when KORVID_CP is not there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
exe=$1 fake=$2 cp=$3 fixtures=$4
if [[ ! -x $cp ]]; then
  echo "skipped: korvid-cp not found at $cp (build the host preset first, or set KORVID_CP_HOST)"
  exit 77
fi

dir=$(mktemp -d)
export WINEPREFIX=$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;wevtutil.exe=n"
loader=/usr/lib/wine/wine64
[[ -x $loader ]] || loader=wine64
server=/usr/lib/wine/wineserver
[[ -x $server ]] || server=wineserver
cp_pid=
cleanup() {
  if [[ -n $cp_pid ]]; then kill "$cp_pid" 2>/dev/null || true; wait "$cp_pid" 2>/dev/null || true; fi
  "$server" -k >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in korvid.out korvid.err cp.log report.json; do
    [[ -e $dir/$f ]] && { echo "--- $f"; cat "$dir/$f"; echo; } >&2
  done
  exit 1
}

"$loader" wineboot >/dev/null 2>&1 || true
"$loader" reg add 'HKLM\SOFTWARE\Veeam' /f >/dev/null 2>&1 || fail "registry key not added"
"$server" -w
tools=$WINEPREFIX/drive_c/windows/system32
shell=$WINEPREFIX/drive_c/Program\ Files/PowerShell/7
planted=$WINEPREFIX/drive_c/korvid-tools
mkdir -p "$shell" "$planted"
export WINEPATH='C:\korvid-tools'

mkdir -p "$dir/agent"
start_cp "$cp" -fleet-key wine=KST-wine -admin-token wine-admin
base=https://localhost:$port
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# One -once run; the last report korvid-cp stored for the machine goes to report.json.
run_once() {
  set +e
  KORVID_EXTRA_CA=$(winpath "$cert") timeout 120 "$loader" "$exe" -once -key KST-wine -timeout 5s \
    -url "$base/api/v1/report" -identity "$(winpath "$dir/agent/identity")" \
    >"$dir/korvid.out" 2>"$dir/korvid.err"
  local rc=$?
  set -e
  [[ $rc -eq 0 ]] || fail "korvid.exe -once exited $rc"
  # Every process of the prefix ends once the agent has: a tool left running
  # would keep the Wine server alive.
  timeout 60 "$server" -w || fail "a process of the prefix survived the run"
  local machine
  machine=$(sed -n 's/^ *"machine_id": "\([0-9a-f]*\)".*/\1/p' "$dir/agent/korvid.json")
  [[ -n $machine ]] || fail "no identity in the state file"
  curl -sf --cacert "$cert" -H "Authorization: Bearer wine-admin" \
    "$base/api/v1/reports?machine=$machine" >"$dir/report.json" || fail "reports not readable"
}

# The checks with an ID starting "backup:veeam" of the newest report, one a line:
# ID, status, message and the powershell_error detail, tab-separated.
backup_checks() {
  python3 - "$dir/report.json" <<'EOF'
import json, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
# korvid-cp keeps each report's body as the text it received.
report = json.loads(data["reports"][-1]["body"])
for c in report.get("checks") or []:
    if c["id"].startswith("backup:veeam"):
        d = c.get("detail") or {}
        print("\t".join([c["id"], c["status"], c.get("msg", ""), d.get("powershell_error", ""),
                         d.get("source", "")]))
EOF
}

install_tool() { cp "$fake" "$tools/$1.exe"; }
install_shell() { cp "$fake" "$shell/pwsh.exe"; }
# What a user could plant in a folder of PATH: it logs when run.
cp "$fake" "$planted/wevtutil.exe"
cp "$fake" "$planted/pwsh.exe"
cp "$fake" "$planted/powershell.exe"
never_planted() {
  local ran
  ran=$(ls "$planted"/*.log 2>/dev/null || true)
  [[ -z $ran ]] || fail "a program planted in a user's folder of PATH ran: $ran"
}
rm -f "$tools/wevtutil.exe"

# 1. Job events in the "Veeam Backup" channel.
install_tool wevtutil
install_shell
cp "$fixtures/veeam/events.xml" "$tools/wevtutil.Veeam Backup.out"
printf 'Le canal spécifié est introuvable.\r\n' >"$tools/wevtutil.Veeam Agent.err"
run_once
checks=$(backup_checks)
grep -q $'^backup:veeam:Backup Job SQL\twarn\tjob « Backup Job SQL » : succès, il y a ' <<<"$checks" ||
  fail "no check of the job Backup Job SQL: $checks"
# A failure shows as warn until it repeats (hysteresis), crit after.
grep -qE $'^backup:veeam:Fichiers & partages\t(warn|crit)\tjob « Fichiers & partages » : ÉCHEC, il y a ' \
  <<<"$checks" || fail "no failed job: $checks"
[[ $(wc -l <<<"$checks") -eq 4 ]] || fail "not four job checks: $checks"
# wevtutil got its six arguments for each channel, in order.
python3 - "$tools/wevtutil.log" <<'EOF' || fail "wevtutil's arguments"
import sys
lines = open(sys.argv[1], encoding="utf-8").read().splitlines()
args = [[bytes.fromhex(h).decode() for h in l.split(" HTTP_PROXY=")[0].split()] for l in lines]
want = [["qe", c, "/q:*[System[(EventID=190)]]", "/c:20", "/rd:true", "/f:RenderedXml"]
        for c in ("Veeam Backup", "Veeam Agent", "Application")]
sys.exit(0 if args == want else print(args) or 1)
EOF
[[ ! -e $shell/pwsh.log ]] || fail "the shell ran although the event log had results"
never_planted

# 2. No event; the shell prints two sessions.
rm -f "$tools/wevtutil.Veeam Backup.out"
printf '%s' '[{"Job":"SQL","Result":"Failed","State":"Stopped","Start":"","End":""},{"Job":"Fichiers","Result":"NeverRan","State":"None","Start":"","End":""}]' \
  >"$shell/pwsh.out"
run_once
never_planted
checks=$(backup_checks)
grep -qE $'^backup:veeam:SQL\t(warn|crit)\tjob « SQL » : ÉCHEC\t\tmodule PowerShell Veeam$' <<<"$checks" ||
  fail "no session check of SQL: $checks"
grep -q $'^backup:veeam:Fichiers\twarn\tjob « Fichiers » : jamais exécuté\t' <<<"$checks" ||
  fail "no session check of Fichiers: $checks"
python3 - "$shell/pwsh.log" <<'EOF' || fail "pwsh's arguments or environment"
import sys
line = open(sys.argv[1], encoding="utf-8").read().splitlines()[-1]
hexes, env = line.split(" HTTP_PROXY=")
args = [bytes.fromhex(h).decode() for h in hexes.split()]
ok = (args[:5] == ["-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command"]
      and len(args) == 6 and args[5].startswith("function _d(")
      and args[5].endswith(" # ConvertTo-Json -Compress")
      and env == " HTTPS_PROXY= ALL_PROXY= NO_PROXY=*")
sys.exit(0 if ok else print(args, env) or 1)
EOF

# 3. Neither tool, and no PowerShell at all.
rm -f "$tools"/wevtutil.* "$shell"/pwsh.*
rm -f "$WINEPREFIX/drive_c/windows/system32/WindowsPowerShell/v1.0/powershell.exe"
run_once
never_planted
checks=$(backup_checks)
grep -q $'^backup:veeam\tunknown\trésultats de jobs introuvables — événement 190 absent, et module PowerShell Veeam en échec\t.*powershell.* \[module NON localisé : clé CorePath et chemins standards absents\]\t$' <<<"$checks" ||
  fail "no summary check naming the shell's failure: $checks"

# 4. The shell hangs: killed when the probe's context ends, a little before the
# runner's budget, so the probe's own answer names the deadline (the runner's
# timeout check when the probe could not answer in that margin).
install_shell
: >"$shell/pwsh.hang"
run_once
checks=$(backup_checks)
grep -qE $'^backup:veeam\t((warn|crit)\tpas de réponse de la sonde en 5s|unknown\trésultats de jobs introuvables — événement 190 absent, et module PowerShell Veeam en échec\tcontext deadline exceeded )' <<<"$checks" ||
  fail "no timeout check: $checks"
echo "$checks"
