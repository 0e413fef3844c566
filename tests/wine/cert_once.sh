#!/usr/bin/env bash
# The certificate watch in the real korvid.exe under Wine, in a fresh prefix
# holding HKLM\SOFTWARE\Veeam, with a TLS server (tests/wine/tls_cert_server.py)
# on 127.0.0.1:443, the port the probe dials, and korvid-cp on 127.0.0.1.
#   1. an older memory file under ProgramData\Kestrelon names the server's
#      certificate, seen long ago: it is taken over and the certificate is stable;
#   2. the server's certificate is swapped: the change is reported;
#   3. the same new certificate again: still within the grace window.
# Usage: cert_once.sh KORVID_EXE KORVID_CP
# Exits 77 (skipped) without korvid-cp, or when port 443 cannot be had (it
# needs root, as CI has).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
exe=$1 cp=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cert_certs.sh"
if [[ ! -x $cp ]]; then
  echo "skipped: korvid-cp not found at $cp (build the host preset first, or set KORVID_CP_HOST)"
  exit 77
fi

dir=$(mktemp -d)
export WINEPREFIX=$dir/wine WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
loader=/usr/lib/wine/wine64
[[ -x $loader ]] || loader=wine64
server=/usr/lib/wine/wineserver
[[ -x $server ]] || server=wineserver
pids=() cp_pid=
cleanup() {
  for p in "${pids[@]}" ${cp_pid:+"$cp_pid"}; do kill "$p" 2>/dev/null || true; wait "$p" 2>/dev/null || true; done
  "$server" -k >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  for f in korvid.out korvid.err cp.log tls.log report.json; do
    [[ -e $dir/$f ]] && { echo "--- $f"; cat "$dir/$f"; echo; } >&2
  done
  exit 1
}

make_cert "$dir" first "/O=Sauvegardes/CN=veeam.local"
make_cert "$dir" second "/O=Sauvegardes/CN=veeam.local"
cp "$dir/first.pem" "$dir/cur.pem"
cp "$dir/first.key" "$dir/cur.key"
python3 "$here/tls_cert_server.py" "$dir/cur.pem" "$dir/cur.key" "$dir/tls.port" 443 \
  2>"$dir/tls.log" &
pids+=($!)
for _ in $(seq 100); do
  [[ -s $dir/tls.port ]] && break
  kill -0 "${pids[0]}" 2>/dev/null || break
  sleep 0.1
done
if [[ ! -s $dir/tls.port ]]; then
  echo "skipped: no TLS server on 127.0.0.1:443 (uid $(id -u)): $(cat "$dir/tls.log")"
  exit 77
fi

"$loader" wineboot >/dev/null 2>&1 || true
"$loader" reg add 'HKLM\SOFTWARE\Veeam' /f >/dev/null 2>&1 || fail "registry key not added"
"$server" -w

mkdir -p "$dir/agent"
start_cp "$cp" -fleet-key wine=KST-wine -admin-token wine-admin
base=https://localhost:$port
winpath() { printf 'Z:%s' "${1//\//\\}"; }

run_once() {
  set +e
  KORVID_EXTRA_CA=$(winpath "$cert") timeout 120 "$loader" "$exe" -once -key KST-wine -timeout 20s \
    -url "$base/api/v1/report" -identity "$(winpath "$dir/agent/identity")" \
    >"$dir/korvid.out" 2>"$dir/korvid.err"
  local rc=$?
  set -e
  [[ $rc -eq 0 ]] || fail "korvid.exe -once exited $rc"
  timeout 60 "$server" -w || fail "a process of the prefix survived the run"
  local machine
  machine=$(sed -n 's/^ *"machine_id": "\([0-9a-f]*\)".*/\1/p' "$dir/agent/korvid.json")
  [[ -n $machine ]] || fail "no identity in the state file"
  curl -sf --cacert "$cert" -H "Authorization: Bearer wine-admin" \
    "$base/api/v1/reports?machine=$machine" >"$dir/report.json" || fail "reports not readable"
}

# The "cert:veeam" check of the newest report: status, message, then the
# details thumbprint, previous_thumbprint, current_thumbprint, tab-separated.
cert_check() {
  python3 - "$dir/report.json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1], encoding="utf-8"))
report = json.loads(data["reports"][-1]["body"])
for c in report.get("checks") or []:
    if c["id"] == "cert:veeam":
        d = c.get("detail") or {}
        print("\t".join([c["type"], c["status"], c.get("msg", ""), d.get("thumbprint", ""),
                         d.get("previous_thumbprint", ""), d.get("current_thumbprint", "")]))
PY
}

first=$(cert_thumbprint "$dir/first.pem")
second=$(cert_thumbprint "$dir/second.pem")

# 1. The older memory file, taken over at start-up.
older="$WINEPREFIX/drive_c/ProgramData/Kestrelon"
mkdir -p "$older"
printf '{"fingerprint":"%s","first_seen":"2025-01-01T12:00:00Z"}' "$first" >"$older/veeam-cert-state.json"
run_once
check=$(cert_check)
grep -qE $'^cert\tok\tcertificat stable depuis le 2025-01-0[12] [0-9]{2}:[0-9]{2} \\(port 443\\)\t'"$first"$'\t\t$' \
  <<<"$check" || fail "no stable certificate check: $check"
[[ ! -e $older/veeam-cert-state.json ]] || fail "the older memory file was not taken over"
grep -q "\"fingerprint\": \"$first\"" "$dir/agent/korvid.json" || fail "no memory in the state file"

# 2. The certificate swapped on the server.
cp "$dir/second.key" "$dir/cur.key.new"
cp "$dir/second.pem" "$dir/cur.pem.new"
mv "$dir/cur.key.new" "$dir/cur.key"
mv "$dir/cur.pem.new" "$dir/cur.pem"
run_once
check=$(cert_check)
grep -qF $'cert\twarn\tcertificat changé sur le port 443 — si Veeam redevient injoignable, '"l'exception SSL/TLS de l'antivirus pour ce certificat est probablement à refaire"$'\t\t'"$first"$'\t'"$second" \
  <<<"$check" || fail "no change reported: $check"
grep -q "\"fingerprint\": \"$second\"" "$dir/agent/korvid.json" || fail "the memory did not move"

# 3. The new certificate again.
run_once
check=$(cert_check)
grep -qE $'^cert\twarn\tcertificat changé il y a [01] min \\(port 443\\) — vérifier l'"'"$'exception antivirus si Veeam est injoignable\t'"$second"$'\t\t$' \
  <<<"$check" || fail "no grace-window warning: $check"
echo "$check"
