#!/usr/bin/env bash
# The unit that `korvid -systemd -key K` prints, run the way systemd would run
# it: the steps printed beside it put the key into the state folder, the
# agent runs as the unit's kind of account (an unprivileged one) with
# STATE_DIRECTORY set and no key on its command line, enrols and reports to
# korvid-cp; `korvid status` tells before the first report, while reports go
# through and after the control plane stops answering.
# Usage: systemd_unit.sh KORVID KORVID_CP. Runs as root (it switches to an
# unprivileged account); exits 77 (skipped) otherwise.
set -euo pipefail
korvid=$1 cp=$2
if ((EUID != 0)) || ! command -v setpriv >/dev/null; then
  echo "skipped: needs root and setpriv to run the agent as an unprivileged account"
  exit 77
fi

dir=$(mktemp -d)
chmod 0755 "$dir"  # the account must reach the program and the certificate
cp_pid= agent_pid=
cleanup() {
  set +e
  [[ -n $agent_pid ]] && kill "$agent_pid" 2>/dev/null && wait "$agent_pid" 2>/dev/null
  [[ -n $cp_pid ]] && kill "$cp_pid" 2>/dev/null && wait "$cp_pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in unit steps status agent.err cp.log; do [[ -e $dir/$f ]] && { echo "--- $f (end)"; tail -n 40 "$dir/$f"; } >&2; done
  exit 1
}
source "$(dirname "${BASH_SOURCE[0]}")/../../wine/lib.sh"

key=KST-unit-$RANDOM$RANDOM
"$korvid" -systemd -key "$key" >"$dir/unit" 2>"$dir/steps" || fail "-systemd exited $?"
grep -qF -- "$key" "$dir/unit" && fail "the key stands in the unit"
grep -qF -- "$key" "$dir/steps" || fail "the steps do not say how to put the key in place"
unit_value() { sed -n "s/^$1=//p" "$dir/unit"; }
exec_start=$(unit_value ExecStart)
[[ $exec_start == /usr/local/bin/korvid ]] || fail "unexpected ExecStart: $exec_start"
[[ $(unit_value StateDirectory) == korvid ]] || fail "unexpected StateDirectory"
[[ $(unit_value User) == korvid ]] || fail "unexpected User"

# The unit's account where it exists, else nobody: any account without
# privilege serves. The state folder stands where systemd would make it.
user=korvid
id -u "$user" >/dev/null 2>&1 || user=nobody
group=$(id -gn "$user")
state=$dir/var/lib/korvid
mkdir -p "$dir/var/lib"
sed -e "s#/var/lib/korvid#$state#g" -e "s#-o korvid#-o $user#g" -e "s#-g korvid#-g $group#g" \
  -e "s#id -u korvid#id -u $user#g" "$dir/steps" >"$dir/steps.sh"
bash -e "$dir/steps.sh" || fail "the printed steps failed"
[[ $(stat -c '%U %a' "$state") == "$user 700" ]] || fail "state folder: $(stat -c '%U %a' "$state")"
[[ $(stat -c '%U %a' "$state/fleet-key") == "$user 600" ]] || fail "key file: $(stat -c '%U %a' "$state/fleet-key")"
[[ $(cat "$state/fleet-key") == "$key" ]] || fail "key file content"

mkdir -p "$dir/bin"
install -m 0755 "$korvid" "$dir/bin/korvid"
start_cp "$cp" -fleet-key linux="$key"
install -m 0644 "$cert" "$dir/ca.pem"
url=https://127.0.0.1:$port/api/v1/report

# as_account CMD...: as the unit's account, with the unit's environment.
as_account=(setpriv --reuid="$user" --regid="$group" --clear-groups
  env -i PATH=/usr/bin:/bin STATE_DIRECTORY="$state" KORVID_EXTRA_CA="$dir/ca.pem")
# status_is CODE PATTERN: korvid status answers CODE and prints PATTERN.
status_is() {
  set +e
  "${as_account[@]}" "$dir/bin/korvid" status >"$dir/status" 2>&1
  local rc=$?
  set -e
  ((rc == $1)) && grep -q -- "$2" "$dir/status"
}

status_is 1 '^dernier rapport : aucun$' || fail "status before the first start"
grep -q '^service' "$dir/status" && fail "a service line on Linux"

# ExecStart as written, with the test's control plane and a short cadence;
# setpriv and env give way to the agent, whose process this is.
"${as_account[@]}" "${exec_start/\/usr\/local\/bin\/korvid/$dir/bin/korvid}" -url "$url" -interval 10s \
  >/dev/null 2>"$dir/agent.err" &
agent_pid=$!
machine=
for _ in $(seq 240); do
  machine=$(sed -n "s/.*path=\/api\/v1\/report status=204 machine=\([0-9a-f]*\) .*/\1/p" "$dir/cp.log" | head -1)
  [[ -n $machine ]] && break
  kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"
  sleep 0.5
done
[[ -n $machine ]] || fail "no signed report from the unit's agent"
[[ $(tr '\0' ' ' <"/proc/$agent_pid/cmdline") == "$dir/bin/korvid -url $url -interval 10s " ]] ||
  fail "unexpected command line: $(tr '\0' ' ' <"/proc/$agent_pid/cmdline")"
grep -qaF -- "$key" "/proc/$agent_pid/cmdline" && fail "the key shows in the process list"
[[ $(stat -c %U "$state/korvid.json") == "$user" ]] || fail "state file not the account's"
for _ in $(seq 60); do
  status_is 0 "^dernier rapport : .*, envoyé, statut " && break
  sleep 0.5
done
status_is 0 "^machine : $machine$" || fail "status while reporting"
grep -q "^plan de contrôle : $url$" "$dir/status" || fail "status names no control plane"

kill "$cp_pid"
wait "$cp_pid" 2>/dev/null || true
cp_pid=
for _ in $(seq 120); do
  status_is 1 "^dernier rapport : .*, en échec : " && break
  sleep 0.5
done
status_is 1 "^dernier rapport envoyé : " || fail "status after the control plane stopped"
cat "$dir/status"
