#!/usr/bin/env bash
# The test PostgreSQL cluster lets in the role korvid with the password of its
# pgpass file and nobody else: not without the password, not the superuser
# over the socket; it sorts text bytewise and its server does not run as root.
# Usage: pg_cluster_access.sh CLUSTER_DIR (a cluster of scripts/pg-cluster.sh).
set -euo pipefail
dir=$1
psql=/usr/lib/postgresql/15/bin/psql
conninfo=$(cat "$dir/conninfo")
fail() { echo "FAIL: $*" >&2; exit 1; }

got=$("$psql" -XAtq -d "$conninfo" -c "SELECT current_user || ' ' || datcollate || ' ' || pg_encoding_to_char(encoding)
  || ' ' || (SELECT rolsuper FROM pg_roles WHERE rolname = current_user) FROM pg_database WHERE datname = current_database()")
[[ $got == "korvid C UTF8 false" ]] || fail "role, collation, encoding, superuser: want 'korvid C UTF8 false', got '$got'"
[[ $("$psql" -XAtq -d "$conninfo" -c "SELECT 'b' < 'B' OR 'a' < 'B'") == f ]] || fail "text does not sort bytewise"

[[ $(stat -c %a "$dir/pgpass") == 600 ]] || fail "pgpass is not 0600"
[[ $conninfo =~ ^postgresql://korvid@127\.0\.0\.1:([0-9]+)/korvid\?passfile=.*/pgpass\&sslmode=disable$ ]] ||
  fail "conninfo: $conninfo"
port=${BASH_REMATCH[1]}

without=${conninfo%%\?*}?sslmode=disable
if err=$(PGPASSFILE=/dev/null "$psql" -XAtqw -d "$without" -c 'SELECT 1' 2>&1); then fail "in without a password"; fi
[[ $err == *"no password supplied"* ]] || fail "without a password: $err"
if err=$(PGPASSFILE=/dev/null "$psql" -XAtqw -h "$dir/run" -p "$port" -U postgres -d postgres -c 'SELECT 1' 2>&1); then
  fail "superuser in over the socket without a password"
fi
if PGPASSFILE=/dev/null PGPASSWORD=wrong "$psql" -XAtqw -d "$without" -c 'SELECT 1' >/dev/null 2>&1; then
  fail "in with a wrong password"
fi

owner=$(stat -c %U "$dir/data/")
if ((EUID == 0)); then
  [[ $owner == nobody ]] || fail "data folder owned by $owner, want nobody"
fi
server=$(ps -o user= -p "$(head -n1 "$dir/data/postmaster.pid")")
[[ $server != root ]] || fail "the server runs as root"
echo "ok: korvid in with its pgpass only, server as $server"
