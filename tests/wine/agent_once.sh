#!/usr/bin/env bash
# korvid.exe -once under Wine against korvid-cp on 127.0.0.1: the agent enrols,
# sends one signed report, prints its result line and exits 0; korvid-cp must
# have enrolled the machine kept in the state file and verified its report.
# Usage: agent_once.sh EMULATOR KORVID_EXE KORVID_CP
# Exits 77 (skipped) when KORVID_CP is not there.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
emulator=$1 exe=$2 cp=$3
if [[ ! -x $cp ]]; then
  echo "skipped: korvid-cp not found at $cp (build the host preset first, or set KORVID_CP_HOST)"
  exit 77
fi

dir=$(mktemp -d)
cp_pid=
cleanup() {
  if [[ -n $cp_pid ]]; then kill "$cp_pid" 2>/dev/null || true; wait "$cp_pid" 2>/dev/null || true; fi
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in korvid.out korvid.err cp.log; do [[ -e $dir/$f ]] && { echo "--- $f"; cat "$dir/$f"; } >&2; done
  exit 1
}

mkdir -p "$dir/agent"
start_cp "$cp" -fleet-key wine=KST-wine
# By name: Wine's certificate check matches the host against the certificate's
# DNS names only, so an address in the URL fails there (WinHTTP error 12038,
# reported as 12157) where Windows accepts the certificate's IP entry.
base=https://localhost:$port

# Wine shows the Linux file system as drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export WINEDEBUG=-all
set +e
# Wine sets ProgramData from the prefix's registry whatever the Linux side says,
# so the identity folder is named outright.
KORVID_EXTRA_CA=$(winpath "$cert") \
  "$emulator" "$exe" -once -key KST-wine -url "$base/api/v1/report" \
  -identity "$(winpath "$dir/agent/identity")" >"$dir/korvid.out" 2>"$dir/korvid.err"
rc=$?
set -e
[[ $rc -eq 0 ]] || fail "korvid.exe -once exited $rc"
grep -qE '^rapport envoyé : [0-9]+ check\(s\), statut (ok|unknown|warn|crit)'$'\r''?$' "$dir/korvid.out" ||
  fail "no result line"
[[ -s $dir/agent/korvid.json ]] || fail "no state file"

# korvid-cp names the machine of a report only once its signature checked out.
machine=$(sed -n 's/^ *"machine_id": "\([0-9a-f]*\)".*/\1/p' "$dir/agent/korvid.json")
[[ -n $machine ]] || fail "no identity in the state file"
grep -q "path=/api/v1/enroll status=200 machine=$machine " "$dir/cp.log" || fail "no enrolment of $machine"
grep -q "path=/api/v1/report status=204 machine=$machine " "$dir/cp.log" || fail "no signed report from $machine"
cat "$dir/korvid.out"
