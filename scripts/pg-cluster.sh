#!/usr/bin/env bash
# A throw-away PostgreSQL 15 cluster for the tests and benchmarks of korvid-cp.
#
#   scripts/pg-cluster.sh start DIR   new cluster in DIR (a stale one there is removed first)
#   scripts/pg-cluster.sh stop DIR    stops it at once and removes DIR
#
# The server listens on 127.0.0.1 on a free port and on a socket in DIR/run,
# runs as the caller (as `nobody` when the caller is root), sorts text
# bytewise (locale C, as SQLite does) and skips fsync. A role `korvid` with a
# random password owns a database `korvid` and may create more; the password
# is only in DIR/pgpass. DIR/conninfo holds the libpq URI to reach it:
#   postgresql://korvid@127.0.0.1:PORT/korvid?passfile=DIR/pgpass&sslmode=disable
set -euo pipefail
export LC_ALL=C

bin=${KORVID_PG_BIN:-/usr/lib/postgresql/15/bin}
start_timeout=30

die() { echo "pg-cluster: $*" >&2; exit 1; }

usage() { die "usage: $0 start|stop DIR"; }
(($# == 2)) || usage
cmd=$1
dir=$(realpath -m "$2")

# The account the server runs under: PostgreSQL refuses to run as root.
if ((EUID == 0)); then
  run_as=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
  server_user=nobody:nogroup
else
  run_as=()
  server_user=
fi
as_server() { "${run_as[@]}" env HOME=/ "$@"; }

# Stops the server whose data folder is $1 (if one runs there) without waiting
# for its clients: SIGQUIT is PostgreSQL's immediate shutdown.
stop_server() {
  local data=$1 pid
  [[ -f $data/postmaster.pid ]] || return 0
  pid=$(head -n1 "$data/postmaster.pid" 2>/dev/null || true)
  [[ $pid =~ ^[0-9]+$ ]] || return 0
  # Only a postgres process: a pid from a killed run may have been reused.
  [[ $(cat "/proc/$pid/comm" 2>/dev/null) == postgres ]] || return 0
  kill -QUIT "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# Removes DIR and, when the server's files were kept outside it, those too.
remove_cluster() {
  local server_home
  [[ -e $dir ]] || return 0
  if [[ -L $dir/data ]]; then
    server_home=$(dirname "$(readlink "$dir/data")")
    stop_server "$server_home/data"
    rm -rf "$server_home"
  else
    stop_server "$dir/data"
  fi
  rm -rf "$dir"
}

# A TCP port on 127.0.0.1 that nothing listens on now.
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Where the server's own files go: DIR itself when its account can reach it,
# else a private folder under /tmp linked from DIR (a checkout under a
# folder only root may enter).
server_home() {
  if [[ -z $server_user ]] || as_server test -x "$dir" 2>/dev/null; then
    echo "$dir"
    return
  fi
  local home
  home=$(mktemp -d /tmp/korvid-pg.XXXXXX)
  chmod 0711 "$home"
  echo "$home"
}

start() {
  [[ -x $bin/postgres ]] || die "no PostgreSQL 15 in $bin (apt-get install postgresql)"
  remove_cluster
  mkdir -p "$dir"
  chmod 0711 "$dir"
  local home data run password port
  home=$(server_home)
  data=$home/data
  run=$home/run
  # A start that fails leaves no server behind (its files stay for a look).
  failed_data=$data
  trap 'rc=$?; ((rc == 0)) || stop_server "$failed_data"' EXIT
  mkdir -p "$data" "$run"
  chmod 0700 "$data" "$run"
  [[ -z $server_user ]] || chown "$server_user" "$data" "$run"
  if [[ $home != "$dir" ]]; then
    ln -s "$data" "$dir/data"
    ln -s "$run" "$dir/run"
  fi
  # The socket's path must fit in sun_path.
  ((${#run} + 16 < 108)) || die "socket folder path too long for a unix socket: $run"

  as_server "$bin/initdb" -D "$data" -U postgres --encoding=UTF8 --locale=C --auth=trust --no-sync >"$dir/initdb.log" 2>&1 ||
    die "initdb failed: $(cat "$dir/initdb.log")"

  # The role and its database, made before the server listens: nobody, not
  # even the superuser, logs in without the password.
  password=$(head -c 24 /dev/urandom | od -An -tx1 | tr -d ' \n')
  # One statement a line; the log never repeats a statement (the password).
  (
    umask 077
    printf '%s\n' "CREATE ROLE korvid LOGIN CREATEDB PASSWORD '$password';" \
      "CREATE DATABASE korvid OWNER korvid TEMPLATE template0 ENCODING 'UTF8' LC_COLLATE 'C' LC_CTYPE 'C';" |
      as_server "$bin/postgres" --single -D "$data" -c log_min_error_statement=panic postgres >"$dir/setup.log" 2>&1
  ) || die "creating the role and database failed: $(cat "$dir/setup.log")"
  ! grep -q 'ERROR\|FATAL' "$dir/setup.log" || die "creating the role and database failed: $(cat "$dir/setup.log")"

  # Passwords only, on the socket and on TCP alike.
  printf '%s\n' 'local all all scram-sha-256' 'host all all 127.0.0.1/32 scram-sha-256' >"$data/pg_hba.conf"
  cat >>"$data/postgresql.conf" <<EOF
listen_addresses = '127.0.0.1'
unix_socket_directories = '$run'
unix_socket_permissions = 0777
max_connections = 300
fsync = off
synchronous_commit = off
full_page_writes = off
log_min_messages = warning
EOF

  # Another process may take the port between the check and the bind: a few tries.
  local tries started=
  for tries in 1 2 3; do
    port=$(free_port)
    if as_server "$bin/pg_ctl" -D "$data" -l "$run/server.log" -o "-p $port" -w -t "$start_timeout" start \
      >"$dir/pg_ctl.log" 2>&1; then
      started=1
      break
    fi
    stop_server "$data"
    grep -q 'could not bind\|already in use' "$run/server.log" 2>/dev/null || break
  done
  [[ -n $started ]] || die "the server did not accept connections within ${start_timeout}s; its log:
$(cat "$run/server.log" 2>/dev/null)$(cat "$dir/pg_ctl.log")"

  umask 077
  printf '127.0.0.1:%s:*:korvid:%s\nlocalhost:%s:*:korvid:%s\n' "$port" "$password" "$port" "$password" \
    >"$dir/pgpass"
  chmod 0600 "$dir/pgpass"
  local conninfo="postgresql://korvid@127.0.0.1:$port/korvid?passfile=$dir/pgpass&sslmode=disable"
  # Ready for a client of the role, not only for the postmaster.
  local ok=
  for _ in $(seq $((start_timeout * 10))); do
    if "$bin/psql" "$conninfo" -XAtqc 'SELECT 1' >/dev/null 2>&1; then ok=1; break; fi
    sleep 0.1
  done
  [[ -n $ok ]] || die "role korvid cannot connect: $("$bin/psql" "$conninfo" -XAtqc 'SELECT 1' 2>&1)"
  printf '%s\n' "$conninfo" >"$dir/conninfo.tmp"
  chmod 0644 "$dir/conninfo.tmp"
  mv "$dir/conninfo.tmp" "$dir/conninfo"
  echo "pg-cluster: PostgreSQL on 127.0.0.1:$port, $dir/conninfo"
}

case $cmd in
  start) start ;;
  stop) remove_cluster ;;
  *) usage ;;
esac
