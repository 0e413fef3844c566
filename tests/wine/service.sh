#!/usr/bin/env bash
# korvid.exe as a service of Wine's service manager in a fresh prefix, against
# korvid-cp on loopback. The prefix trusts korvid-cp's certificate through its
# root store (trust_root.exe); the service itself gets no test setting at all.
# The commands run from a console whose ProgramData names another folder than
# the service manager's: both must still find the agent's folder.
# Usage: service.sh EMULATOR KORVID_EXE TRUST_ROOT_EXE KORVID_CP
# Exits 77 (skipped) when KORVID_CP is not there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
emulator=$1 exe=$2 trust=$3 cp=$4
if [[ ! -x $cp ]]; then
  echo "skipped: korvid-cp not found at $cp (build the host preset first, or set KORVID_CP_HOST)"
  exit 77
fi

dir=$(mktemp -d)
export WINEPREFIX=$dir/prefix WINEDEBUG=-all
cp_pid= silent_pid=
cleanup() {
  set +e
  [[ -n $silent_pid ]] && kill "$silent_pid" 2>/dev/null
  [[ -d $WINEPREFIX ]] && WINEPREFIX=$WINEPREFIX /usr/lib/wine/wineserver -k 2>/dev/null
  if [[ -n $cp_pid ]]; then kill "$cp_pid" 2>/dev/null; wait "$cp_pid" 2>/dev/null; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in out err cp.log events; do [[ -e $dir/$f ]] && { echo "--- $f (end)"; tail -n 100 "$dir/$f"; } >&2; done
  exit 1
}
step() { echo "== $(date -u +%T) $*"; }

# korvid.exe COMMAND…: output in $dir/out and $dir/err (line ends made Unix), status in $rc.
# Wine's cmd sets the variable for the program it then starts.
korvid() {
  set +e
  "$emulator" cmd /c set 'ProgramData=C:\Elsewhere&&' "$installed_win" "$@" </dev/null >"$dir/out" 2>"$dir/err"
  rc=$?
  set -e
  sed -i 's/\r$//' "$dir/out" "$dir/err"
}
expect_out() { grep -qxF -- "$1" "$dir/out" || fail "expected the line: $1"; }
# status_is CODE PATTERN: korvid status answers CODE and prints a line PATTERN.
status_is() {
  korvid status
  ((rc == $1)) && grep -q -- "$2" "$dir/out"
}
# wait_status CODE PATTERN SECONDS: until status answers so.
wait_status() {
  for _ in $(seq $(($3 * 2))); do
    status_is "$1" "$2" && return 0
    sleep 0.5
  done
  cat "$dir/out" "$dir/err" >&2
  fail "korvid status did not answer $1 with $2"
}
# reg_value KEY NAME: the value's data, empty when the key or value is missing.
# Wine's programs write to files, never to a pipe: a process that Wine keeps up
# (the persistent server, its services) would hold a pipe open.
reg_value() {
  "$emulator" reg query "$1" /v "$2" </dev/null >"$dir/reg" 2>/dev/null || true
  tr -d '\r' <"$dir/reg" | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
service_key='HKLM\System\CurrentControlSet\Services\korvid'
event_source_key='HKLM\System\CurrentControlSet\Services\EventLog\Application\korvid'
image_path() { reg_value "$service_key" ImagePath; }
# The service's start events (information, see the boot below), one per start.
start_events() {
  grep -c '^[0-9a-f]*:trace:eventlog:ReportEventW L"korvid [^ ]* d\\00e9marr\\00e9 (LocalSystem, elevated=true)"$' \
    "$dir/events" || true
}
# Waits for the start event of start number $1 of the service.
wait_start_event() {
  for _ in $(seq 20); do
    (($(start_events) >= $1)) && return 0
    sleep 0.5
  done
  fail "no start event number $1 in the event log (got $(start_events))"
}
# A cycle's report waits for its slowest probe, up to the 90 s budget per
# probe: a loaded machine may take that long before the first report.
report_wait=120
reports_from() { grep -c "path=/api/v1/report status=204 machine=$1 " "$dir/cp.log" || true; }
# Waits up to $2 seconds for more than $1 signed reports from $machine.
wait_reports_above() {
  for _ in $(seq $(($2 * 2))); do
    (($(reports_from "$machine") > $1)) && return 0
    sleep 0.5
  done
  fail "no new signed report from $machine (still $1)"
}

step "korvid-cp on loopback"
start_cp "$cp" -fleet-key wine=KST-wine
# By name: Wine checks the host against the certificate's DNS names only.
url=https://localhost:$port/api/v1/report

step "fresh prefix"
# Wine counts services as system processes: without a client the server, and
# every service with it, would end a few seconds after each command. A server
# started first and kept up serves the whole test.
mkdir -p "$WINEPREFIX"
# Its descriptors point nowhere: a persistent server (and the services Wine
# keeps up with it) would otherwise hold the test runner's output open.
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
# The first program a new server runs has Wine boot the prefix itself
# (`wineboot --init`, which builds the prefix and starts services.exe). That
# program must not be `wineboot --init` too: it starts a second services.exe,
# and with two managers in one prefix StartService fails with 1053 while the
# service runs. A plain wineboot only waits for the boot.
#
# Wine keeps no event log: its ReportEventW writes each event's text to the
# debug channel "eventlog" (errors as err:, warnings as warn:, the rest as
# trace:) and the call itself, with the event ID, to "advapi" as a fixme. A
# service inherits services.exe's environment and standard error, which are
# the boot's: with those channels on and a file (never a pipe) as standard
# error, the service's events land in $dir/events.
WINEDEBUG=-all,+eventlog,fixme+advapi "$emulator" wineboot </dev/null >/dev/null 2>"$dir/events"
# The manager answers once Wine has started its own services; a query of one of
# them (Wine's sc.exe exits 1 on any failure) tells when.
settled=
for _ in $(seq 120); do
  if "$emulator" sc query wuauserv </dev/null >/dev/null 2>&1; then
    settled=1
    break
  fi
  sleep 1
done
[[ -n $settled ]] || fail "Wine's service manager did not settle"
"$emulator" "$trust" "Z:${cert//\//\\}" </dev/null >/dev/null 2>&1 || fail "could not trust korvid-cp's certificate"

program_dir="$WINEPREFIX/drive_c/Program Files/Kestrelon"
mkdir -p "$program_dir"
cp "$exe" "$program_dir/korvid.exe"
installed_unix=$program_dir/korvid.exe
installed_win='C:\Program Files\Kestrelon\korvid.exe'
state_dir=$WINEPREFIX/drive_c/ProgramData/Kestrelon/korvid

step "install without a key: refused, nothing created"
korvid install -url "$url"
((rc == 2)) || fail "install without key exited $rc"
grep -qxF 'missing fleet key (-key KST-…)' "$dir/err" || fail "no missing-key error"
[[ -z $(image_path) ]] || fail "a service was created"
[[ ! -e $state_dir/fleet-key ]] || fail "a fleet key file was written"

step "status before install"
status_is 1 '^service korvid : non installé$' || fail "status before install"
grep -qx 'dernier rapport : aucun' "$dir/out" || fail "a last report before install"

step "install with a URL the agent cannot read: refused, nothing created"
korvid install -key KST-wine -url cp.example.com
((rc == 2)) || fail "install with a bad URL exited $rc"
grep -qxF 'URL "cp.example.com" : schéma absent' "$dir/err" || fail "not the exchanges' words"
[[ -z $(image_path) ]] || fail "a service was created"
[[ ! -e $state_dir/fleet-key ]] || fail "a fleet key file was written"

step "install"
korvid install -key KST-wine -url "$url"
((rc == 0)) || fail "install exited $rc"
expect_out "service korvid installé et démarré (LocalSystem)"
cmdline=$(image_path)
echo "ImagePath: $cmdline"
[[ $cmdline == "\"$installed_win\" -interval 1m0s -url $url" ]] || fail "unexpected command line: $cmdline"
[[ $cmdline != *KST-* ]] || fail "the fleet key stands on the command line"
[[ $(tr -d '\r' <"$state_dir/fleet-key") == KST-wine ]] || fail "fleet key file missing or wrong"
[[ ! -e $WINEPREFIX/drive_c/Elsewhere ]] || fail "the console's ProgramData was used"
[[ $(reg_value "$service_key" Start) == 0x2 ]] || fail "the service does not start automatically"
[[ $(reg_value "$service_key" ObjectName) == LocalSystem ]] || fail "the service does not run as LocalSystem"
[[ $(reg_value "$service_key" Description) == "Agent de supervision Kestrelon"* ]] || fail "no service description"
[[ -n $(reg_value "$event_source_key" EventMessageFile) ]] || fail "event source not registered"

step "the service enrols and reports"
machine=
for _ in $(seq $((report_wait * 2))); do
  machine=$(sed -n 's/.*path=\/api\/v1\/enroll status=200 machine=\([0-9a-f]*\) .*/\1/p' "$dir/cp.log" | head -1)
  [[ -n $machine ]] && break
  sleep 0.5
done
[[ -n $machine ]] || fail "the service did not enrol"
wait_reports_above 0 "$report_wait"
grep -q "\"machine_id\": \"$machine\"" "$state_dir/korvid.json" || fail "identity not in the state file"
wait_status 0 '^dernier rapport : .*, envoyé, statut ' 20
grep -qx 'service korvid : en marche' "$dir/out" || fail "status: service not running"
grep -qx "machine : $machine" "$dir/out" || fail "status: no machine"
grep -qx "plan de contrôle : $url" "$dir/out" || fail "status: no control plane"
wait_start_event 1
# Every event the service wrote carries the ID 1 (warnings are type 2, the
# start event type 4).
grep -q '^[0-9a-f]*:fixme:advapi:ReportEventW (' "$dir/events" || fail "no event reported"
grep '^[0-9a-f]*:fixme:advapi:ReportEventW (' "$dir/events" | grep -v '^[^,]*,0x000[24],0x0000,0x00000001,' \
  && fail "an event with another type or ID"

step "install again: refused"
korvid install -key KST-wine -url "$url"
((rc == 2)) || fail "second install exited $rc"
grep -qxF 'service korvid already exists (run korvid remove first)' "$dir/err" || fail "no already-exists error"

step "update from another path"
mkdir -p "$dir/other"
cp "$exe" "$dir/other/korvid.exe"
# A marker after the program's image, so the replaced file can be recognised.
printf 'korvid-update-marker' >>"$dir/other/korvid.exe"
before=$(reports_from "$machine")
set +e
"$emulator" "$dir/other/korvid.exe" update </dev/null >"$dir/out" 2>"$dir/err"
rc=$?
set -e
sed -i 's/\r$//' "$dir/out" "$dir/err"
((rc == 0)) || fail "update exited $rc"
expect_out "stopping korvid..."
expect_out "replacing $installed_win"
expect_out "starting korvid..."
expect_out "update complete"
[[ $(tail -c 20 "$installed_unix") == korvid-update-marker ]] || fail "installed file not replaced"
ls -a "$program_dir" | grep -q '^\.korvid-update-' && fail "temporary file left behind"
wait_reports_above "$before" "$report_wait"
wait_start_event 2

step "update from the installed file"
before=$(reports_from "$machine")
korvid update
((rc == 0)) || fail "update from the installed file exited $rc"
expect_out "already the installed binary (same path) — nothing to replace"
expect_out "update complete"
wait_reports_above "$before" "$report_wait"
wait_start_event 3

step "reset while running"
before=$(reports_from "$machine")
korvid reset
((rc == 0)) || fail "reset exited $rc"
expect_out "stopping korvid..."
expect_out 'état de l'\''agent remis à zéro (C:\ProgramData\Kestrelon\korvid\korvid.json), identité conservée'
expect_out "starting korvid..."
wait_reports_above "$before" "$report_wait"
(($(grep -c 'path=/api/v1/enroll status=200' "$dir/cp.log") == 1)) || fail "the machine enrolled again"
wait_start_event 4

step "status once the control plane stops answering"
kill "$cp_pid"
wait "$cp_pid" 2>/dev/null || true
cp_pid=
wait_status 1 '^dernier rapport : .*, en échec : ' "$report_wait"
grep -q '^dernier rapport envoyé : ' "$dir/out" || fail "status: no last report that went through"
cat "$dir/out"

step "remove"
korvid remove
((rc == 0)) || fail "remove exited $rc"
expect_out "service korvid supprimé"
# The manager forgets a deleted service once it has stopped.
for _ in $(seq 40); do
  [[ -z $(image_path) ]] && break
  sleep 0.5
done
[[ -z $(image_path) ]] || fail "service still registered"
[[ -z $(reg_value "$event_source_key" EventMessageFile) ]] || fail "event source still registered"

step "a stop during the first exchange writes no error event"
# A control plane that takes connections and never answers: the service's
# first exchange waits until the stop ends it.
python3 -c '
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(8)
open(sys.argv[1] + ".port", "w").write(str(s.getsockname()[1]))
held = []
while True:
    c, _ = s.accept()
    held.append(c)
    open(sys.argv[1] + ".contacted", "a").write("1\n")
' "$dir/silent" </dev/null >/dev/null 2>&1 &
silent_pid=$!
for _ in $(seq 50); do [[ -s $dir/silent.port ]] && break; sleep 0.1; done
[[ -s $dir/silent.port ]] || fail "the silent control plane did not start"
korvid install -key KST-wine -url "https://localhost:$(cat "$dir/silent.port")/api/v1/report"
((rc == 0)) || fail "install against the silent control plane exited $rc"
for _ in $(seq $((report_wait * 2))); do
  [[ -s $dir/silent.contacted ]] && break
  sleep 0.5
done
[[ -s $dir/silent.contacted ]] || fail "the service never reached the silent control plane"
events_before=$(wc -l <"$dir/events")
korvid remove
((rc == 0)) || fail "remove during the first exchange exited $rc"
for _ in $(seq 40); do
  [[ -z $(image_path) ]] && break
  sleep 0.5
done
[[ -z $(image_path) ]] || fail "service still registered after the stop"
kill "$silent_pid" 2>/dev/null || true
tail -n +"$((events_before + 1))" "$dir/events" | grep '^[0-9a-f]*:err:eventlog:' \
  && fail "an error event for an exchange the stop ended"

step "a service without its fleet key says so in the event log"
korvid install -key KST-wine -url "$url"
((rc == 0)) || fail "install for the keyless start exited $rc"
"$emulator" sc stop korvid </dev/null >/dev/null 2>&1 || true
wait_status 1 '^service korvid : arrêté$' 30
rm -f "$state_dir/fleet-key"
events_before=$(wc -l <"$dir/events")
"$emulator" sc start korvid </dev/null >/dev/null 2>&1 || true
keyless=
for _ in $(seq 40); do
  if tail -n +"$((events_before + 1))" "$dir/events" |
    grep -q '^[0-9a-f]*:err:eventlog:ReportEventW L"korvid arr.* : cl.* de parc manquante (-key KST-.*) : aucune cl.* dans C:\\\\ProgramData\\\\Kestrelon\\\\korvid\\\\fleet-key'; then
    keyless=1
    break
  fi
  sleep 0.5
done
[[ -n $keyless ]] || fail "no error event for the missing key"
korvid remove
((rc == 0)) || fail "remove after the keyless start exited $rc"

echo "machine $machine: $(reports_from "$machine") signed reports"
