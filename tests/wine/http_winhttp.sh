#!/usr/bin/env bash
# Runs the WinHTTP client's tests under Wine against two local HTTPS servers
# with throwaway self-signed certificates: one whose certificate the tests trust
# as an extra authority, and an impostor whose certificate they do not. The
# client refuses the impostor from the SENDING_REQUEST callback by closing the
# request, which on Windows keeps the request from leaving. Wine's WinHTTP
# finishes sending a request whose handle was closed in that callback, so the
# impostor's log is only reported here, not held against the run.
# Usage: http_winhttp.sh EMULATOR TEST_EXE
set -euo pipefail
emulator=$1 exe=$2
here=$(cd "$(dirname "$0")" && pwd)
dir=$(mktemp -d)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$dir"; }
trap cleanup EXIT

serve() {  # name [hitfile [host]]: host "-" serves plain HTTP
  local host=${3:-localhost} cert=- key=-
  if [[ $host != - ]]; then
    local san=DNS:$host
    # Wine matches a DNS entry; localhost too makes the same host on another port.
    [[ $host == 127.0.0.1 ]] && san="IP:$host,DNS:$host,DNS:localhost"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=$host" -addext "subjectAltName=$san" \
      -keyout "$dir/$1.key" -out "$dir/$1.pem" 2>/dev/null
    cert=$dir/$1.pem key=$dir/$1.key
  fi
  python3 "$here/https_echo.py" "$cert" "$key" "$dir/$1.port" "${2:-}" &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $dir/$1.port ]] && break; sleep 0.1; done
  [[ -s $dir/$1.port ]] || { echo "test server $1 did not start" >&2; exit 1; }
}
serve trusted
serve impostor "$dir/impostor.hits"
serve other "" 127.0.0.1   # a second host (and port) that the extra authorities vouch for
serve plain "$dir/plain.hits" -
cat "$dir/trusted.pem" "$dir/other.pem" > "$dir/both.pem"

winpath() { echo "Z:${1//\//\\}"; }
export KORVID_TEST_HTTPS_URL="https://localhost:$(cat "$dir/trusted.port")"
export KORVID_TEST_HTTPS_IMPOSTOR_URL="https://localhost:$(cat "$dir/impostor.port")"
export KORVID_TEST_HTTPS_OTHER_URL="https://127.0.0.1:$(cat "$dir/other.port")"
export KORVID_TEST_HTTP_PLAIN_URL="http://127.0.0.1:$(cat "$dir/plain.port")"
export KORVID_TEST_HTTP_PLAIN_HITS=$(winpath "$dir/plain.hits")
export KORVID_TEST_HTTPS_CA=$(winpath "$dir/both.pem")
export WINEDEBUG=-all
"$emulator" "$exe" --gtest_filter='WinHttp*' --gtest_brief=1
if [[ -e $dir/impostor.hits ]]; then
  echo "note: the impostor still received $(tr '\n' ' ' < "$dir/impostor.hits")(known Wine gap)" >&2
fi
