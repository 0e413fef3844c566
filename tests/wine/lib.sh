# Steps shared by the Wine end-to-end scripts; sourced, never run. The caller
# has set dir (its scratch folder) and defined fail MESSAGE.

# start_cp KORVID_CP [FLAG...]: korvid-cp on a free loopback port, its data in
# $dir/cp, its announce lines in $dir/announce and its log in $dir/cp.log, with
# the flags given added. Sets cp_pid (the caller's cleanup stops it), cert (the
# certificate an agent must trust) and port; fails when korvid-cp did not start.
start_cp() {
  local bin=$1
  shift
  "$bin" -listen 127.0.0.1:0 -data "$dir/cp" "$@" >"$dir/announce" 2>"$dir/cp.log" &
  cp_pid=$!
  cert=
  for _ in $(seq 200); do
    cert=$(sed -n 's/^korvid-cp certificate //p' "$dir/announce")
    [[ -n $cert ]] && break
    kill -0 "$cp_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n $cert ]] || fail "korvid-cp did not start"
  port=$(sed -n 's/^korvid-cp listening on .*:\([0-9]*\)$/\1/p' "$dir/announce")
}
