#!/usr/bin/env bash
# Runs the certificate reading's Windows tests (Schannel) under Wine against
# servers on the host side: OpenSSL through Python, with a self-signed and an
# expired certificate that the openssl command line makes and describes, a
# server that takes connections and never answers, and a closed port. A real
# independent TLS stack is the point: a Schannel server inside the test would
# need Wine's server side and a private key in a Windows store, which is the
# least tested part of Wine's TLS.
# Usage: cert_servers.sh EMULATOR TEST_EXE
set -euo pipefail
emulator=$1 exe=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/cert_certs.sh"
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT

serve() {  # name cert key
  python3 "$here/tls_cert_server.py" "$2" "$3" "$dir/$1.port" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $dir/$1.port ]] && break; sleep 0.1; done
  [[ -s $dir/$1.port ]] || { echo "test server $1 did not start" >&2; exit 1; }
}
make_cert "$dir" self "/C=FR/O=Sauvegardes, Inc./OU= #nuit+jour /CN=veeam.local"
make_cert "$dir" expired "/C=FR/O=Sauvegardes/CN=expired.local" 20200101000000Z 20200201000000Z
serve self "$dir/self.pem" "$dir/self.key"
serve expired "$dir/expired.pem" "$dir/expired.key"
serve silent - -
# A port that was just in use and no longer is.
closed=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

for n in self expired; do
  up=${n^^}
  export "KORVID_TEST_CERT_${up}_PORT=$(cat "$dir/$n.port")"
  export "KORVID_TEST_CERT_${up}_THUMBPRINT=$(cert_thumbprint "$dir/$n.pem")"
  export "KORVID_TEST_CERT_${up}_SUBJECT=$(cert_subject "$dir/$n.pem")"
done
export KORVID_TEST_CERT_SILENT_PORT=$(cat "$dir/silent.port")
export KORVID_TEST_CERT_CLOSED_PORT=$closed
export WINEDEBUG=-all
"$emulator" "$exe" --gtest_filter='CertServer*' --gtest_brief=1
