# Shared by the bench scripts: the run's work folder, the processes it started
# (stopped on exit) and korvid-cp on loopback. Source it after `set -euo pipefail`.
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# Builds korvid and korvid-cp in the host preset unless KORVID_BUILD names a
# folder where they are already built; sets $build.
host_build() {
  if [[ -z ${KORVID_BUILD:-} ]]; then
    cmake --preset host >/dev/null
    cmake --build --preset host --target korvid korvid-cp >/dev/null
  fi
  build=${KORVID_BUILD:-build/host}
}

# Starts korvid-cp answering next_report SECONDS to every report, with the
# fleet key bench=KST-bench; sets $cert (its certificate file) and $port.
start_cp() {
  mkdir -p "$work/answers"
  echo "{\"next_report\": $1}" >"$work/answers/default.json"
  "$build"/tools/controlplane/korvid-cp -listen 127.0.0.1:0 -data "$work/cp" -fleet-key bench=KST-bench \
    -answers "$work/answers" >"$work/announce" 2>"$work/cp.log" &
  pids+=($!)
  cert=
  for _ in $(seq 200); do
    cert=$(sed -n 's/^korvid-cp certificate //p' "$work/announce")
    [[ -n $cert ]] && break
    sleep 0.1
  done
  [[ -n $cert ]] || { echo "bench: korvid-cp did not start" >&2; cat "$work/cp.log" >&2; exit 1; }
  port=$(sed -n 's/^korvid-cp listening on .*:\([0-9]*\)$/\1/p' "$work/announce")
}

# Reports korvid-cp answered so far.
reports_seen() { grep -c 'path=/api/v1/report status=' "$work/cp.log" || true; }

# "VmRSS-kB RssAnon-kB cpu-ticks" of one process.
proc_figures() {
  local rss anon ticks
  rss=$(awk '/^VmRSS:/ {print $2}' /proc/"$1"/status)
  anon=$(awk '/^RssAnon:/ {print $2}' /proc/"$1"/status)
  # Fields after the command name, which may hold blanks: utime and stime are
  # the 14th and 15th of the whole line.
  ticks=$(sed 's/^.*) //' /proc/"$1"/stat | awk '{print $12 + $13}')
  echo "$rss $anon $ticks"
}
